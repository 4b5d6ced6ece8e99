#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <cstdint>

namespace tamrin {

enum class QuicSide : std::uint8_t { Client, Server };

// The part of ngtcp2's callback table that its GnuTLS crypto library and our random source fill
// for either side: handshake crypto, packet protection, key updates, path challenges, version
// negotiation and random bytes. The caller adds its own events and connection IDs.
ngtcp2_callbacks crypto_callbacks(QuicSide side);

// A get_new_connection_id callback for an endpoint that keeps no table of its connection IDs:
// random IDs with random stateless-reset tokens.
int random_connection_id(ngtcp2_conn* conn, ngtcp2_cid* cid, std::uint8_t* token,
                         std::size_t length, void* user_data);

}  // namespace tamrin
