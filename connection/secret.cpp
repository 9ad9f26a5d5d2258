// Temporary copies of secrets, overwritten.

#include "connection/secret.h"

#include <openssl/crypto.h>

namespace inet {

void wipe(QByteArray& bytes)
{
    // data() on a shared buffer would make a copy to wipe, and leave the
    // shared one as it was.
    if (bytes.isDetached() && !bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

}  // namespace inet
