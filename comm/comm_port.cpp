#include "comm/comm_port.h"
