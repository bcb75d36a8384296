#include "util/process_type_guard.h"

namespace torvisk {

ProcessTypeGuard::ProcessTypeGuard() {
  if (DosGetInfoBlocks(nullptr, &pib_) != NO_ERROR || pib_ == nullptr) {
    pib_ = nullptr;
    return;
  }
  savedType_ = pib_->pib_ultype;
  pib_->pib_ultype = kDesktopProcessType;
}

ProcessTypeGuard::~ProcessTypeGuard() {
  if (pib_ != nullptr) pib_->pib_ultype = savedType_;
}

}  // namespace torvisk
