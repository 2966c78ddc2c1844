// libssh, opened on first use (see base/lazylib.hpp): the functions this
// program calls, each forwarded to the library. Without the library a
// session cannot be made (ssh_new gives nullptr) and every other call
// fails as libssh's own calls fail.
#include <libssh/libssh.h>

#include "base/lazylib.hpp"

namespace {
// The one library handle every forward below goes through, opened on first use rather than at
// start-up, so the program runs without libssh until an SSH call is made. The loader looks for
// exactly this file name, which carries the ABI major version. The second argument of each forward
// is what the call gives without the library: a channel then reads as closed and at end of file, a
// session as not connected, an exit status as -1, and ssh_get_error as a fixed message; the void
// calls do nothing.
trel::base::LazyLib libssh("libssh.so.4");
}  // namespace

// clang-format off
TREL_LAZY_FORWARD(libssh, nullptr, ssh_session, ssh_new, (void), ())
TREL_LAZY_FORWARD(libssh, , void, ssh_free, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void* value), (session, type, value))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_set_log_level, (int level), (level))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_connect, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, , void, ssh_disconnect, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, 0, int, ssh_is_connected, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, 0, int, ssh_get_poll_flags, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, , void, ssh_set_counters, (ssh_session session, ssh_counter scounter, ssh_counter rcounter), (session, scounter, rcounter))
TREL_LAZY_FORWARD(libssh, "libssh is unavailable", const char*, ssh_get_error, (void* error), (error))
TREL_LAZY_FORWARD(libssh, SSH_KNOWN_HOSTS_ERROR, enum ssh_known_hosts_e, ssh_session_is_known_server, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_session_update_known_hosts, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_get_server_publickey, (ssh_session session, ssh_key* key), (session, key))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_get_publickey_hash, (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char** hash, size_t* hlen), (key, type, hash, hlen))
TREL_LAZY_FORWARD(libssh, , void, ssh_clean_pubkey_hash, (unsigned char** hash), (hash))
TREL_LAZY_FORWARD(libssh, , void, ssh_key_free, (ssh_key key), (key))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_pki_import_privkey_base64, (const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn, void* auth_data, ssh_key* pkey), (b64_key, passphrase, auth_fn, auth_data, pkey))
TREL_LAZY_FORWARD(libssh, SSH_AUTH_ERROR, int, ssh_userauth_none, (ssh_session session, const char* username), (session, username))
TREL_LAZY_FORWARD(libssh, 0, int, ssh_userauth_list, (ssh_session session, const char* username), (session, username))
TREL_LAZY_FORWARD(libssh, SSH_AUTH_ERROR, int, ssh_userauth_publickey, (ssh_session session, const char* username, const ssh_key privkey), (session, username, privkey))
TREL_LAZY_FORWARD(libssh, SSH_AUTH_ERROR, int, ssh_userauth_password, (ssh_session session, const char* username, const char* password), (session, username, password))
TREL_LAZY_FORWARD(libssh, SSH_AUTH_ERROR, int, ssh_userauth_kbdint, (ssh_session session, const char* user, const char* submethods), (session, user, submethods))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_userauth_kbdint_getnprompts, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_userauth_kbdint_setanswer, (ssh_session session, unsigned int i, const char* answer), (session, i, answer))
TREL_LAZY_FORWARD(libssh, nullptr, ssh_channel, ssh_channel_new, (ssh_session session), (session))
TREL_LAZY_FORWARD(libssh, , void, ssh_channel_free, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_open_session, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_request_exec, (ssh_channel channel, const char* cmd), (channel, cmd))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_request_shell, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_request_pty_size, (ssh_channel channel, const char* term, int cols, int rows), (channel, term, cols, rows))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_change_pty_size, (ssh_channel channel, int cols, int rows), (channel, cols, rows))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_request_send_signal, (ssh_channel channel, const char* signum), (channel, signum))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_write, (ssh_channel channel, const void* data, uint32_t len), (channel, data, len))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_read_nonblocking, (ssh_channel channel, void* dest, uint32_t count, int is_stderr), (channel, dest, count, is_stderr))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_send_eof, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, SSH_ERROR, int, ssh_channel_close, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, 1, int, ssh_channel_is_closed, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, 1, int, ssh_channel_is_eof, (ssh_channel channel), (channel))
TREL_LAZY_FORWARD(libssh, -1, int, ssh_channel_get_exit_status, (ssh_channel channel), (channel))
// clang-format on
