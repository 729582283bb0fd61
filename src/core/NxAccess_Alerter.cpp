// The alerter base.
#include "core/NxAccess.h"

namespace nx {

// Supplies the fallback behaviour of an alerter: setting prAutoCommit is accepted and ignored,
// other property access raises an error, and sending, starting or stopping throws EAbstractError.
NX_DEFINE_CLASS(TNxAlerter, TObject)

bool TNxAlerter::SetProp(int32_t Prop, const Variant& /*Value*/) {
  if (Prop == prAutoCommit) return true;
  RaiseUnknownProp(Prop, __LINE__);
}

bool TNxAlerter::GetProp(int32_t Prop, Variant& /*Value*/) {
  RaiseUnknownProp(Prop, __LINE__);
}

void TNxAlerter::SendEvent(const std::u16string& /*EventName*/, const std::u16string& /*Message*/) {
  throw EAbstractError();
}

void TNxAlerter::Start() {
  throw EAbstractError();
}

void TNxAlerter::Stop() {
  throw EAbstractError();
}

}  // namespace nx
