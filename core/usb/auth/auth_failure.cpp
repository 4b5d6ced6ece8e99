#include "core/usb/auth/auth_failure.hpp"

namespace tamrin {

std::string_view debug_text(AuthFailure failure) {
  switch (failure) {
    case AuthFailure::Malformed:
      return "Malformed";
    case AuthFailure::OutOfOrder:
      return "OutOfOrder";
    case AuthFailure::Reflected:
      return "Reflected";
    case AuthFailure::KeyMismatch:
      return "KeyMismatch";
    case AuthFailure::BadSignature:
      return "BadSignature";
    case AuthFailure::BadTag:
      return "BadTag";
    case AuthFailure::Sequence:
      return "Sequence";
    case AuthFailure::InputBeforeProof:
      return "InputBeforeProof";
    case AuthFailure::SigningFailed:
      return "SigningFailed";
    case AuthFailure::Timeout:
      return "Timeout";
    case AuthFailure::PairingTimedOut:
      return "PairingTimedOut";
    case AuthFailure::Revoked:
      return "Revoked";
  }
  return "Malformed";
}

}  // namespace tamrin
