#include "settings_store/ui_state_mirror.h"
