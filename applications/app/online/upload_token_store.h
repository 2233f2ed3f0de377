// The API token the upload dialog remembers: kept in the user's keyring
// only, never in a file the program writes.
//
// An older version kept the token in the clear as the text value
// "UploadModelApiToken" of the application's per-user registry section.
// Reading moves such a value over:
//
// | keyring         | clear value | answered        | clear value afterwards |
// |-----------------|-------------|-----------------|------------------------|
// | holds K         | any         | K               | deleted                |
// | holds none      | R           | R               | deleted once R is kept |
// | holds none      | none        | none (S_FALSE)  | -                      |
// | lookup fails    | R           | R               | kept                   |
// | lookup fails    | none        | the failure     | -                      |
// | none reachable  | R           | R               | kept                   |
//
// The keyring's token wins over a clear one: it was remembered later. A
// clear value is deleted only once the keyring holds a token, so that a
// user without a keyring (or with a locked one) is never locked out of
// the token they remembered; it moves at the first read with a keyring.
// A failed move or deletion is tried again at the next read and never
// fails the read. An empty text or a value of another type is no token:
// never answered or moved, and deleted like a clear token once the keyring
// holds one.
//
// Threads: the user-interface thread.
#pragma once

#include "platform/hresult.h"

#include <string>
#include <string_view>

namespace vm {

class SecretStore;

// The value an older version wrote into the registry section.
inline constexpr char16_t kUploadApiTokenSetting[] = u"UploadModelApiToken";
// The token's name in the keyring.
inline constexpr char kUploadApiTokenSecret[] = "UploadModelApiToken";

// S_OK with the remembered token, S_FALSE (empty) when none is remembered,
// the keyring's failure (empty) as the table above says. `secrets` may be
// null: no keyring.
HRESULT readRememberedUploadToken(SecretStore* secrets, std::u16string* out);
// Keeps a non-empty token in the keyring and then deletes any clear value
// left in the registry. Without a keyring (null or unavailable) it fails
// with kSecretStoreUnavailable and writes nothing anywhere; an empty token
// is E_INVALIDARG; a keyring's failure is answered as it is.
HRESULT rememberUploadToken(SecretStore* secrets, std::u16string_view token);

} // namespace vm
