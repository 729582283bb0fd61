// Framework stand-in: the database exception of the data-set classes.
#pragma once

#include "platform/SysUtils.h"

namespace nx {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace nx
