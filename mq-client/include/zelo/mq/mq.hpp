#pragma once
// Everything a consumer of the message-queue client needs.

#include "zelo/mq/client.hpp"      // IWYU pragma: export
#include "zelo/mq/decode.hpp"      // IWYU pragma: export
#include "zelo/mq/error.hpp"       // IWYU pragma: export
#include "zelo/mq/event.hpp"       // IWYU pragma: export
#include "zelo/mq/event_channel.hpp"  // IWYU pragma: export
#include "zelo/mq/stream_end.hpp"  // IWYU pragma: export
