#pragma once
// Every record of the device API.
#include "api/types/common.hpp"
#include "api/types/enums.hpp"
#include "api/types/link.hpp"
#include "api/types/meeting.hpp"
#include "api/types/recent.hpp"
#include "api/types/settings.hpp"
#include "api/types/token.hpp"
#include "api/types/transcript.hpp"
