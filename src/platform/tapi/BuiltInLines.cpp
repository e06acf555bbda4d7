#include "platform/tapi/BuiltInLines.h"

#include "platform/tapi/modem/ModemProvider.h"
#include "platform/tapi/sip/SipProvider.h"

namespace tapi {

void RegisterBuiltInLineProviders() {
  RegisterSipLineProvider();
  RegisterModemLineProvider();
}

}  // namespace tapi
