#include "merevane_tray/check_rules.h"
