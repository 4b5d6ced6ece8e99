#include "tools/tamrin-padsim/options.hpp"

#include <asio/ip/address.hpp>
#include <charconv>
#include <functional>
#include <limits>

#include "core/wire/display_name.hpp"

namespace tamrin::padsim {
namespace {

using Handler = std::function<Result<void, std::string>(Options&, std::string_view)>;

struct Flag {
  std::string_view name;
  bool takes_value;
  Handler handle;
};

Result<void, std::string> bad(std::string_view flag, std::string_view value,
                              std::string_view want) {
  return Err{std::string(flag) + ": '" + std::string(value) + "' is not " + std::string(want)};
}

template <class T>
std::optional<T> integer(std::string_view text, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::optional<double> real(std::string_view text, double low, double high) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= low) ||
      !(value <= high))
    return std::nullopt;
  return value;
}

Handler set_flag(bool Options::*member) {
  return [member](Options& o, std::string_view) -> Result<void, std::string> {
    o.*member = true;
    return {};
  };
}

Handler probability(double ShaperConfig::*member, std::string_view flag) {
  return [member, flag](Options& o, std::string_view v) -> Result<void, std::string> {
    auto p = real(v, 0, 1);
    if (!p)
      return bad(flag, v, "a probability from 0 to 1");
    o.shaper.*member = *p;
    return {};
  };
}

Handler count(std::uint32_t Options::*member, std::string_view flag, std::uint32_t low,
              std::uint32_t high) {
  return [=](Options& o, std::string_view v) -> Result<void, std::string> {
    auto n = integer<std::uint32_t>(v, low, high);
    if (!n)
      return bad(flag, v,
                 "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    o.*member = *n;
    return {};
  };
}

Result<void, std::string> set_address(Options& o, std::string_view v) {
  const std::size_t colon = v.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    return bad("--connect", v, "ADDR:PORT");
  std::string_view host = v.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  asio::error_code error;
  asio::ip::make_address(std::string(host), error);
  if (error)
    return bad("--connect", v, "ADDR:PORT with a numeric address");
  auto port = integer<std::uint16_t>(v.substr(colon + 1), 1, 65535);
  if (!port)
    return bad("--connect", v, "ADDR:PORT with a port from 1 to 65535");
  o.host = std::string(host);
  o.port = *port;
  return {};
}

const std::vector<Flag>& flags() {
  static const std::vector<Flag> table{
      {"--help", false, set_flag(&Options::help)},
      {"--connect", true, set_address},
      {"--host", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         asio::error_code error;
         asio::ip::make_address(std::string(v), error);
         if (error)
           return bad("--host", v, "a numeric address");
         o.host = std::string(v);
         return {};
       }},
      {"--port", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto port = integer<std::uint16_t>(v, 1, 65535);
         if (!port)
           return bad("--port", v, "a port from 1 to 65535");
         o.port = *port;
         return {};
       }},
      {"--identity", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (v.empty())
           return bad("--identity", v, "a file name");
         o.identity_path = std::string(v);
         return {};
       }},
      {"--name", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         // The certificate and the allow request carry it as it is.
         if (v.empty() || !is_valid_label(v))
           return bad("--name", v, "a display name of 1 to 64 bytes without control characters");
         o.name = std::string(v);
         return {};
       }},
      {"--fingerprint", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         o.fingerprint = parse_fingerprint(v);
         if (!o.fingerprint)
           return bad("--fingerprint", v, "64 hexadecimal digits");
         return {};
       }},
      {"--code", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         o.code = parse_code(v);
         if (!o.code)
           return bad("--code", v, "a pairing code like 7K3QZ-M0P9R");
         return {};
       }},
      {"--offer", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (!parse_offer_text(v))
           return bad("--offer", v, "an offer text LINTRA-PAIR:...");
         o.offer = std::string(v);
         return {};
       }},
      {"--allow", false, set_flag(&Options::allow)},
      {"--show-allow-secrets", false, set_flag(&Options::show_allow_secrets)},
      {"--key-type", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (v == "p256")
           o.key_type.reset();
         else if (v == "p384")
           o.key_type = ForeignKeyType::P384;
         else if (v == "rsa")
           o.key_type = ForeignKeyType::Rsa;
         else
           return bad("--key-type", v, "p256, p384 or rsa");
         return {};
       }},
      {"--versions", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         const std::size_t dash = v.find('-');
         auto low = integer<std::uint8_t>(v.substr(0, dash), 0, 255);
         auto high = dash == std::string_view::npos
                         ? low
                         : integer<std::uint8_t>(v.substr(dash + 1), 0, 255);
         if (!low || !high || !VersionRange{*low, *high}.is_valid())
           return bad("--versions", v, "LOW-HIGH with 1 <= LOW <= HIGH <= 255");
         o.versions = {*low, *high};
         return {};
       }},
      {"--max-datagram", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto n = integer<std::uint16_t>(v, 0, 65535);
         if (!n)
           return bad("--max-datagram", v, "a size from 0 to 65535");
         o.max_datagram_payload = *n;
         return {};
       }},
      {"--no-hello", false,
       [](Options& o, std::string_view) -> Result<void, std::string> {
         o.hello = false;
         return {};
       }},
      {"--geometry", false, set_flag(&Options::geometry)},
      {"--display-watch", false, set_flag(&Options::display_watch)},
      {"--away-watch", false, set_flag(&Options::away_watch)},
      {"--draw", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         o.draw = parse_stroke_shape(v);
         if (!o.draw)
           return bad("--draw", v, "line, circle or spiral");
         return {};
       }},
      {"--samples", true, count(&Options::samples, "--samples", 1, 100000)},
      {"--strokes", true, count(&Options::strokes, "--strokes", 1, 1000)},
      {"--burst", true, count(&Options::burst, "--burst", 1, 4096)},
      {"--rate", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto rate = real(v, 1, 100000);
         if (!rate)
           return bad("--rate", v, "a rate from 1 to 100000 Hz");
         o.rate = *rate;
         return {};
       }},
      {"--datagram", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (v == "v1")
           o.datagram = DatagramForm::V1;
         else if (v == "v2")
           o.datagram = DatagramForm::V2;
         else
           return bad("--datagram", v, "v1 or v2");
         return {};
       }},
      {"--loss", true, probability(&ShaperConfig::loss, "--loss")},
      {"--duplicate", true, probability(&ShaperConfig::duplicate, "--duplicate")},
      {"--reorder", true, probability(&ShaperConfig::reorder, "--reorder")},
      {"--seed", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto seed = integer<std::uint64_t>(v, 0, std::numeric_limits<std::uint64_t>::max());
         if (!seed)
           return bad("--seed", v, "a whole number");
         o.shaper.seed = *seed;
         return {};
       }},
      {"--scroll", false, set_flag(&Options::scroll)},
      {"--text", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (v.empty() || v.size() > 246)
           return bad("--text", v, "a text of 1 to 246 bytes");
         o.texts.emplace_back(v);
         return {};
       }},
      {"--enter", false, set_flag(&Options::enter)},
      {"--key", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         const std::size_t colon = v.find(':');
         auto code = integer<std::uint16_t>(v.substr(0, colon), 0, 65535);
         auto modifiers = colon == std::string_view::npos
                              ? std::optional<std::uint8_t>(0)
                              : integer<std::uint8_t>(v.substr(colon + 1), 0, 255);
         if (!code || !modifiers)
           return bad("--key", v, "CODE or CODE:MODIFIERS");
         o.keys.emplace_back(*code, *modifiers);
         return {};
       }},
      {"--undo", false, set_flag(&Options::undo)},
      {"--hold-modifiers", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto mask = integer<std::uint8_t>(v, 1, 31);
         if (!mask)
           return bad("--hold-modifiers", v, "a modifier mask from 1 to 31");
         o.hold_modifiers = *mask;
         return {};
       }},
      {"--demo", false,
       [](Options& o, std::string_view) -> Result<void, std::string> {
         o.geometry = true;
         o.draw = StrokeShape::Spiral;
         o.samples = 300;
         o.strokes = 3;
         o.scroll = true;
         o.texts.emplace_back("Hello from the iPad");
         o.undo = true;
         return {};
       }},
      {"--hold", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto seconds = real(v, 0, 86400);
         if (!seconds)
           return bad("--hold", v, "seconds from 0 to 86400");
         o.hold_seconds = *seconds;
         return {};
       }},
      {"--linger", true, count(&Options::linger_ms, "--linger", 0, 60000)},
      {"--no-alpn", false,
       [](Options& o, std::string_view) -> Result<void, std::string> {
         o.alpn.reset();
         return {};
       }},
      {"--alpn", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         if (v.empty() || v.size() > 255)
           return bad("--alpn", v, "a protocol name of 1 to 255 bytes");
         o.alpn = std::string(v);
         return {};
       }},
      {"--stall-handshake", false, set_flag(&Options::stall_handshake)},
      {"--no-cert", false, set_flag(&Options::no_cert)},
      {"--second-stream-data", false, set_flag(&Options::second_stream_data)},
      {"--uni-stream-data", false, set_flag(&Options::uni_stream_data)},
      {"--open-streams", true, count(&Options::open_streams, "--open-streams", 1, 64)},
      {"--connections", true, count(&Options::connections, "--connections", 1, 64)},
      {"--silent", false, set_flag(&Options::silent)},
      {"--retry-for", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto seconds = real(v, 0.001, 3600);
         if (!seconds)
           return bad("--retry-for", v, "seconds from 0.001 to 3600");
         o.retry_seconds = *seconds;
         return {};
       }},
      {"--garbage-udp", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto seconds = real(v, 0.001, 3600);
         if (!seconds)
           return bad("--garbage-udp", v, "seconds from 0.001 to 3600");
         o.garbage_udp_seconds = *seconds;
         return {};
       }},
      {"--load", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto n = integer<std::uint64_t>(v, 1, std::numeric_limits<std::uint64_t>::max());
         if (!n)
           return bad("--load", v, "a number of datagrams");
         o.load_count = *n;
         return {};
       }},
      {"--load-rate", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto rate = real(v, 0, 10'000'000);
         if (!rate)
           return bad("--load-rate", v, "datagrams per second, 0 for as fast as possible");
         o.load_rate = *rate;
         return {};
       }},
      {"--malformed", false, set_flag(&Options::malformed)},
      {"--usb", false, set_flag(&Options::usb)},
      {"--usbmuxd-port", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto port = integer<std::uint16_t>(v, 0, 65535);
         if (!port)
           return bad("--usbmuxd-port", v, "a TCP port, 0 for any free one");
         o.usbmuxd_port = *port;
         return {};
       }},
      {"--usb-wait", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         auto seconds = real(v, 0.001, 3600);
         if (!seconds)
           return bad("--usb-wait", v, "seconds from 0.001 to 3600");
         o.usb_wait_seconds = *seconds;
         return {};
       }},
      {"--no-device", false, set_flag(&Options::no_device)},
      {"--cable-pair", false, set_flag(&Options::cable_pair)},
      {"--dump-usb-secrets", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         o.usb_secrets_path = std::string(v);
         return {};
       }},
      {"--usbmuxd-outage", true,
       [](Options& o, std::string_view v) -> Result<void, std::string> {
         const std::size_t comma = v.find(',');
         const auto after = real(v.substr(0, comma), 0, 3600);
         const auto length =
             comma == std::string_view::npos ? std::nullopt : real(v.substr(comma + 1), 0, 3600);
         if (!after || !length)
           return bad("--usbmuxd-outage", v, "AFTER,FOR in seconds from 0 to 3600");
         o.usbmuxd_outage = Options::UsbmuxdOutage{*after, *length};
         return {};
       }},
  };
  return table;
}

}  // namespace

Result<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options options;
  // --connect and the pair --host, --port say the same thing; given both, one would be dropped.
  bool connect_given = false;
  bool host_or_port_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    if (const std::size_t eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const Flag* flag = nullptr;
    for (const Flag& candidate : flags())
      if (candidate.name == arg)
        flag = &candidate;
    if (!flag)
      return Err{"unknown option '" + std::string(args[i]) + "'"};
    connect_given |= arg == "--connect";
    host_or_port_given |= arg == "--host" || arg == "--port";
    std::string_view value;
    if (flag->takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Err{std::string(arg) + " needs a value"};
      }
    } else if (inline_value) {
      return Err{std::string(arg) + " takes no value"};
    }
    if (auto handled = flag->handle(options, value); !handled)
      return Err{handled.error()};
  }
  if (options.help)
    return options;
  if (connect_given && host_or_port_given)
    return Err{std::string("--connect ADDR:PORT and --host, --port exclude each other")};
  const int ceremonies = (options.code ? 1 : 0) + (options.offer ? 1 : 0) + (options.allow ? 1 : 0);
  if (ceremonies > 1)
    return Err{std::string("--code, --offer and --allow exclude each other")};
  if (options.show_allow_secrets && !options.allow)
    return Err{std::string("--show-allow-secrets needs --allow")};
  if (options.key_type && options.identity_path)
    return Err{
        std::string("--key-type p384 or rsa makes a key for this run only; drop --identity")};
  if (options.usb) {
    if (connect_given || host_or_port_given)
      return Err{
          std::string("--usb reaches the connector through usbmuxd; drop --connect, --host, "
                      "--port")};
    if (ceremonies > 0)
      return Err{
          std::string("over USB the pairing is --cable-pair; drop --code, --offer, --allow")};
    if (options.no_device && (options.cable_pair || options.usbmuxd_outage))
      return Err{
          std::string("--no-device has no iPad to pair or cut off; drop --cable-pair, "
                      "--usbmuxd-outage")};
    return options;
  }
  if (options.no_device)
    return Err{std::string("--no-device needs --usb")};
  if (options.cable_pair)
    return Err{std::string("--cable-pair needs --usb")};
  if (options.usbmuxd_outage)
    return Err{std::string("--usbmuxd-outage needs --usb")};
  if (options.usb_secrets_path)
    return Err{std::string("--dump-usb-secrets needs --usb")};
  if (options.port == 0)
    return Err{std::string("the connector's address is missing: --connect ADDR:PORT")};
  if (options.malformed && !options.load_count)
    return Err{std::string("--malformed needs --load N")};
  if (options.retry_seconds > 0 && options.connections > 1)
    return Err{std::string("--retry-for and --connections exclude each other")};
  return options;
}

std::string usage_text() {
  return R"(usage: tamrin-padsim --connect ADDR:PORT [options]
       tamrin-padsim --usb [--usbmuxd-port N] [options]

The simulated iPad: connects to the connector over QUIC with its own certificate, pairs, says
Hello, answers Pings, draws, scrolls, types, and prints every answer on standard output, one per
line.

Connection:
  --connect ADDR:PORT     the connector's UDP address (or --host ADDR --port PORT)
  --identity FILE         the iPad's P-256 key (DER PKCS#8), created with mode 0600 if missing;
                          without it every run is a new iPad
  --name NAME             the certificate's and the allow request's name ("Padsim iPad")
  --key-type p256|p384|rsa  p384 or rsa: present a key of that kind for this run, which the
                          connector must refuse (p256)
  --fingerprint HEX       the connector's fingerprint (64 hex digits); the server certificate
                          must carry it, else the run fails with status 1
Pairing (at most one):
  --code CODE             pair with the ten-character code, e.g. 7K3QZ-M0P9R
  --offer TEXT            pair with the offer text LINTRA-PAIR:... (pins its fingerprint)
  --allow                 ask to be allowed; prints the code to compare ("allow-code XXXX-XXXX")
  --show-allow-secrets    for the secrets audit, with --allow: print the iPad's nonce and the
                          channel binding ("allow-secrets ipad-nonce=HEX channel-binding=HEX")
USB (instead of --connect):
  --usb                   be an iPad on the USB cable: serve a usbmuxd stand-in on 127.0.0.1
                          that reports this iPad attached, print "usbmuxd port=N", and run the
                          plan over the stream the connector opens (hello, authentication,
                          verdicts, then the actions in sealed records); --name names the iPad,
                          --fingerprint pins the connector
  --usbmuxd-port N        the stand-in's TCP port (0: any free port)
  --usb-wait SECONDS      how long to wait for the connector's stream (30)
  --no-device             nothing on the cable: the stand-in answers Listen and reports no
                          iPad, for --usb-wait seconds, then ends with status 0
  --cable-pair            the iPad does not know the connector: it sends verdict 1, prints the
                          code to compare ("cable-code XXXX-XXXX-XXXX-XXXX"), then verdict 0;
                          it draws once the connector's verdict is 0
  --dump-usb-secrets FILE  for the secrets audit: once the connector has proved itself, write
                          the authentication's secrets as "name hex" lines (agreement key, shared
                          secret, both record keys, both signatures)
  --usbmuxd-outage AFTER,FOR
                          AFTER seconds after the first link was established, stop the stand-in
                          (port, listen connections and stream closed; "usbmuxd stopped"), start
                          it again FOR seconds later ("usbmuxd restarted"), and run the plan
                          again on the next stream; every Listen prints "usbmuxd listen", after
                          the stop with "after-stop-ms=N"
Link:
  --versions LOW-HIGH     versions in Hello and the ceremony requests (1-7)
  --max-datagram N        Hello's largest datagram payload (1200)
  --no-hello              stop after the ceremony
Actions once established, in this order:
  --geometry              send the display geometry (M); the answer prints as "frame T ..."
  --display-watch         switch the display watch on (P); the answer prints as "frame F ..."
  --away-watch            join the away watch (J); away notices print as "frame B away=N"
  --draw line|circle|spiral   draw strokes as pen datagrams
  --samples N             contact samples per stroke (240)
  --strokes N             strokes to draw (1)
  --rate HZ               samples per second (240)
  --burst N               send the samples N datagrams at a time, back to back, each burst
                          when its first sample is due (1), as a Wi-Fi link in power save delivers;
                          each datagram in a UDP datagram of its own
  --datagram v1|v2        datagram form; default v2 (with history) when the version is 4 or more
  --loss P --duplicate P --reorder P   network faults on the datagrams, probabilities 0..1
  --seed N                seed of those faults (1)
  --scroll                one two-finger scroll with a fling (momentum)
  --text TEXT             send a text (W); repeatable; answers print as "frame R code=N chunk=N"
  --enter                 ask for Enter after each text
  --key CODE[:MODS]       press a key (C kind 2); repeatable; the connector takes only 6:1
                          and 6:3, the rest is for refusal tests
  --undo                  press the undo shortcut (key 6, modifiers 1)
  --hold-modifiers MASK   press these modifiers (C kind 3, 1 to 31) with the first contact
                          sample and every 20th sample after it, and never release them
  --demo                  geometry, 3 spiral strokes of 300 samples, a scroll, a text and an undo
  --hold SECONDS          stay connected answering Pings before saying Goodbye
  --linger MS             wait for answers after the last action (300)
Faults:
  --no-alpn               ClientHello without ALPN
  --alpn NAME             offer another ALPN protocol
  --stall-handshake       send the first flight, then nothing; stay for --hold seconds (7)
  --no-cert               no client certificate
  --second-stream-data    send bytes on a second bidirectional stream
  --uni-stream-data       send bytes on a unidirectional stream
  --open-streams N        open N more streams without data
                          (these three run right after Hello, before the actions above)
  --connections N         open N connections with the same plan, each once the one before is
                          established or has ended; lines start "conn=K"
  --silent                stop answering Pings once established
  --retry-for SECONDS     start the same plan again each time a connection ends, until SECONDS
                          have passed (a pairing code tried over and over); lines start "try=K"
  --garbage-udp SECONDS   no QUIC: send random UDP packets to the address as fast as possible
                          for SECONDS, then print "sent garbage-udp=N seconds=S"
Load:
  --load N                after the actions, send N datagrams stamped with CLOCK_MONOTONIC
  --load-rate R           datagrams per second (0: as fast as possible)
  --malformed             the load's datagrams are broken pen datagrams: random bytes, half of
                          them behind a valid magic and version

Over USB the output lines start with: usbmuxd, usb-connected, authenticated, cable-code,
verdict, usb-established, frame, sent, fault, usb-failed, closed.

Output lines start with: connected, handshake-failed, stalled, note, pair-result, allow-secrets,
allow-code, allow-result, hello-ack, frame, datagram, goodbye, fault, sent, loss (with --loss:
samples, those whose own datagram was lost, those a later datagram's history carried, the rest,
the rest a PenTransition carried, datagrams the QUIC stack dropped), closed.

Exit status: 0 success; 1 connection or TLS handshake failed or refused, fingerprint mismatch;
2 usage or an unusable identity file; 3 pairing or allow refused; 4 closed by the connector (Goodbye or connection close);
5 Hello refused; 6 protocol fault by the connector. With several connections, the first
connection's failure that is not 0.
)";
}

}  // namespace tamrin::padsim
