#include "usb/usb_command_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrin {
namespace {

constexpr std::size_t kCapacity = 4;
constexpr UsbLinkId kLink{3, 1};

UsbCommand send() {
  return {UsbCommand::Send{kLink, {Bytes{1}}}};
}
UsbCommand close() {
  return {UsbCommand::Close{kLink, "closed by this computer"}};
}
UsbCommand refuse() {
  return {UsbCommand::Refuse{kLink, "identity proof failed"}};
}

std::vector<std::string> kinds(const std::vector<UsbCommand>& commands) {
  std::vector<std::string> out;
  for (const UsbCommand& command : commands)
    out.push_back(command.value.index() == 0   ? "send"
                  : command.value.index() == 1 ? "close"
                                               : "refuse");
  return out;
}

// Sends that fill the queue never cost a link its end, and what is kept leaves in order.
TEST(UsbCommandQueue, EndsFindRoomWhenSendsHaveNone) {
  int wakes = 0;
  UsbCommandQueue queue(kCapacity, [&] { ++wakes; });
  for (std::size_t i = 0; i < kCapacity; ++i)
    ASSERT_TRUE(queue.push(send()));
  EXPECT_FALSE(queue.push(send()));
  EXPECT_TRUE(queue.push(close()));
  EXPECT_TRUE(queue.push(refuse()));
  EXPECT_FALSE(queue.push(send())) << "ends do not make room for Sends";
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(kinds(queue.take_all()),
            (std::vector<std::string>{"send", "send", "send", "send", "close", "refuse"}));

  // Ends alone may take twice the Sends' room.
  for (std::size_t i = 0; i < 2 * kCapacity; ++i)
    ASSERT_TRUE(queue.push(i % 2 == 0 ? close() : refuse())) << i;
  EXPECT_FALSE(queue.push(close()));
  EXPECT_FALSE(queue.push(send()));
  queue.take_all();

  // Once the manager has stopped, nothing is queued.
  queue.close();
  EXPECT_FALSE(queue.push(close()));
  EXPECT_FALSE(queue.push(send()));
}

}  // namespace
}  // namespace tamrin
