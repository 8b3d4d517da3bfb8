// The platform's sharing modes between every handle of this layer, across
// processes. Linux has no mandatory share modes, so each handle publishes
// what it does (reads, writes) and what it refuses to others (reading,
// writing, deleting) as shared open-file-description locks on reserved bytes
// far beyond any real data, and an opener checks those before it takes its
// own, under the file's flock so that check and publication are one step.
// The kernel drops the locks when the handle closes or its process dies, so
// a killed holder never leaves a file locked.
//
// Tested through win_files_test.cpp.
#pragma once

#include "platform/calls/kernel/win_base.h"

namespace layer::files {

// Checks the other handles' rights against this descriptor's and publishes
// this one's; false on a conflict (nothing published then).
bool ClaimSharing(int fd, bool reads, bool writes, DWORD share);

// True when another handle of the file refuses deletion (and so renaming or
// replacing the file).
bool DeletionRefused(int fd);

// The file's flock, held while a check and the step it allows (taking a
// handle's rights, deleting the file) happen as one step between processes.
class SharingStep {
  public:
    explicit SharingStep(int fd);
    ~SharingStep();
    SharingStep(const SharingStep&) = delete;
    SharingStep& operator=(const SharingStep&) = delete;

  private:
    int fd_;
};

}  // namespace layer::files
