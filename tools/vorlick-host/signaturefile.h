// Signatures the terminals send: the Base64 text of a Windows bitmap file,
// saved by the host as a picture file of its own.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Decodes BASE64 and, when it is a bitmap file ("BM", complete headers),
// writes it as a new file "signature-<date>-<time>-<n>.bmp" in DIR; an
// existing file is never replaced. Returns the line for the log: where the
// picture went and its size, or why it was not saved.
std::string SaveSignature(std::string_view base64, const std::string& dir);

}  // namespace host
