#include "app/page_lifetime.h"
