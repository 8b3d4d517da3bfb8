// Reaping children on the service loop (see process_children.h).
#include "platform/calls/kernel/process_children.h"

#include <poll.h>

#include "platform/linux/service_loop.h"

namespace layer {

void ReapWhenEnded(const std::shared_ptr<Child>& child) {
    if (child->Descriptor() < 0)
        return;
    Result<ServiceLoop*> service = ServiceLoop::Get();
    if (!service) {
        // The child still runs; whoever waits for it reaps it.
        JournalServiceFailure("reaper", service.status());
        return;
    }
    (*service)->Watch(child->Descriptor(), POLLIN, [child](short) {
        if (child->Reap())
            return false;
        if (Status failed = child->ReapFailure(); !failed) {
            JournalServiceFailure("reaper", failed);
            return false;  // readable for good: watching on would spin
        }
        return true;
    });
}

}  // namespace layer
