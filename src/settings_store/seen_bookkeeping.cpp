#include "settings_store/seen_bookkeeping.h"
