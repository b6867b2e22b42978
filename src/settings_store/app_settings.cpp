#include "settings_store/app_settings.h"
