#include "settings_store/settings_file.h"
