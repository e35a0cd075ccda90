#include "headless/http_bridge.h"
