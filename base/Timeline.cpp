#include "base/Timeline.h"

namespace timeline {

Recorder recorder = nullptr;

}  // namespace timeline
