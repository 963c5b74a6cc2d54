#include "web/application.h"
