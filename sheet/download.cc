#include "sheet/snapshot.h"
