#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/result.hpp"
#include "core/wire/version_range.hpp"
#include "tools/tamrin-padsim/datagram_shaper.hpp"
#include "tools/tamrin-padsim/foreign_key.hpp"
#include "tools/tamrin-padsim/pairing_input.hpp"
#include "tools/tamrin-padsim/pen_stream.hpp"
#include "tools/tamrin-padsim/stroke.hpp"

namespace tamrin::padsim {

// Everything one run does, from the command line.
struct Options {
  bool help = false;

  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::optional<std::string> identity_path;
  std::string name = "Padsim iPad";
  // A key the connector must refuse instead of the P-256 identity.
  std::optional<ForeignKeyType> key_type;
  std::optional<PeerFingerprint> fingerprint;

  // USB mode: the iPad sits behind a usbmuxd stand-in of our own on this loopback port (0: any
  // free one) and waits this long for the connector to open its stream.
  bool usb = false;
  std::uint16_t usbmuxd_port = 0;
  double usb_wait_seconds = 30;
  // Over USB: the stand-in has nothing on the cable; it only answers listeners until the wait is
  // over.
  bool no_device = false;
  // Over USB: the iPad does not know the connector yet and pairs over the cable.
  bool cable_pair = false;
  // Over USB: the stand-in stops this long after the first link was established (every
  // connection and the listening port gone, as a usbmuxd that is stopped), and comes back on the
  // same port after the second value; the iPad then runs its plan again on the next stream.
  struct UsbmuxdOutage {
    double after_seconds = 0;
    double for_seconds = 0;
  };
  std::optional<UsbmuxdOutage> usbmuxd_outage;
  // Over USB, for the secrets audit: where the iPad writes its side's secrets of the
  // authentication.
  std::optional<std::string> usb_secrets_path;

  // At most one ceremony before Hello.
  std::optional<TypedCode> code;
  std::optional<std::string> offer;
  bool allow = false;
  // With --allow, for the secrets audit: print the iPad's nonce and the channel binding, which
  // the connector must never show, so that a test can search its logs for the real values.
  bool show_allow_secrets = false;

  VersionRange versions{1, 7};
  std::uint16_t max_datagram_payload = 1200;
  bool hello = true;

  // Actions once the link is established, run in this order.
  bool geometry = false;
  bool display_watch = false;
  bool away_watch = false;
  std::optional<StrokeShape> draw;
  std::uint32_t samples = 240;
  std::uint32_t strokes = 1;
  double rate = 240;
  // Datagrams sent back to back at a time; the rate holds on average.
  std::uint32_t burst = 1;
  std::optional<DatagramForm> datagram;
  ShaperConfig shaper;
  bool scroll = false;
  std::vector<std::string> texts;
  bool enter = false;
  // Key presses (C kind 2): key code and modifiers each.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> keys;
  bool undo = false;
  // Modifiers (C kind 3) pressed while drawing and never released, as a hand still on the keys.
  std::optional<std::uint8_t> hold_modifiers;
  double hold_seconds = 0;
  std::uint32_t linger_ms = 300;

  // Faults for the listener's tests.
  std::optional<std::string> alpn = std::string("lintra/1");
  bool stall_handshake = false;
  bool no_cert = false;
  bool second_stream_data = false;
  bool uni_stream_data = false;
  std::uint32_t open_streams = 0;
  std::uint32_t connections = 1;
  bool silent = false;
  // Start a new connection after each one ends until this many seconds have passed.
  double retry_seconds = 0;
  // Random UDP packets at the connector's port for this many seconds; no QUIC at all.
  double garbage_udp_seconds = 0;

  // Load mode: this many datagrams at `load_rate` per second, or as fast as possible at 0.
  std::optional<std::uint64_t> load_count;
  double load_rate = 0;
  // The load's datagrams are malformed pen datagrams instead of pen samples.
  bool malformed = false;
};

// The arguments after the program name. The error is one line for the user.
Result<Options, std::string> parse_options(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace tamrin::padsim
