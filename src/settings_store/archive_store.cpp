#include "settings_store/archive_store.h"
