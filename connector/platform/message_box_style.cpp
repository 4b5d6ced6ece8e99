#include "connector/platform/message_box_style.hpp"

namespace tamrin {
namespace {

// The MB_* values of the Windows API.
constexpr std::uint32_t kYesNo = 0x00000004;
constexpr std::uint32_t kIconError = 0x00000010;
constexpr std::uint32_t kIconQuestion = 0x00000020;
constexpr std::uint32_t kIconInformation = 0x00000040;
constexpr std::uint32_t kDefaultButton2 = 0x00000100;
constexpr std::uint32_t kSetForeground = 0x00010000;
constexpr std::uint32_t kTopmost = 0x00040000;

}  // namespace

std::uint32_t message_box_style(TrayBox box, bool in_front) {
  std::uint32_t style = kSetForeground;
  switch (box) {
    case TrayBox::Info:
      style |= kIconInformation;
      break;
    case TrayBox::Question:
      style |= kDefaultButton2 | kIconQuestion | kYesNo;
      break;
    case TrayBox::StartFailure:
      style |= kIconError;
      in_front = true;
      break;
  }
  if (in_front)
    style |= kTopmost;
  return style;
}

}  // namespace tamrin
