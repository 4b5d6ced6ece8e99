#include "quic/crypto_callbacks.hpp"

#include <ngtcp2/ngtcp2_crypto.h>

#include <span>

#include "core/crypto/random.hpp"

namespace tamrin {

ngtcp2_callbacks crypto_callbacks(QuicSide side) {
  ngtcp2_callbacks table{};
  if (side == QuicSide::Client) {
    table.client_initial = ngtcp2_crypto_client_initial_cb;
    table.recv_retry = ngtcp2_crypto_recv_retry_cb;
  } else {
    table.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  }
  table.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  table.encrypt = ngtcp2_crypto_encrypt_cb;
  table.decrypt = ngtcp2_crypto_decrypt_cb;
  table.hp_mask = ngtcp2_crypto_hp_mask_cb;
  table.update_key = ngtcp2_crypto_update_key_cb;
  table.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  table.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  table.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  table.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  table.rand = [](std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    fill_random(std::span(dest, size));
  };
  return table;
}

int random_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                         void*) {
  cid->datalen = length;
  fill_random(std::span(cid->data, length));
  fill_random(std::span(token, NGTCP2_STATELESS_RESET_TOKENLEN));
  return 0;
}

}  // namespace tamrin
