#include "support/TestMain.h"
