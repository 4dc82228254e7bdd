// gzip compression and decompression of whole files.
#pragma once

#include <string>

namespace dzv {

// ---- gzip --------------------------------------------------------------------

// gzip-compresses (level 5) / decompresses a file; an existing destination is
// replaced. A source holding the placeholder of an update backup succeeds.
bool createZipFile(const std::string& source, const std::string& dest);
bool extractGZFile(const std::string& source, const std::string& dest);

}  // namespace dzv
