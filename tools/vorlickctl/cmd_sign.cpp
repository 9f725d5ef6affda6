// vorlickctl keygen, pack and verify: the update signer's key pair, the
// signed update package, and the check the terminal makes before it installs
// a program file.
//
// A package is a ZIP file with two entries, both deflated: the program file
// under the terminal's program file name, and its detached Ed25519 signature
// under that name plus ".sig".
#include <sys/stat.h>

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "command.h"
#include "platform/atomicfile.h"
#include "platform/codesign.h"
#include "platform/elfversion.h"
#include "platform/files.h"
#include "update/crc32.h"

namespace vorlickctl {
namespace {

// Keeps what follows the last '/': "dist/vorlick" gives "vorlick", a path with no slash is
// returned whole, and a path ending in '/' gives "", which RunPack then refuses.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// A minimal ZIP writer: deflated entries, Unix permissions, no Zip64.

void Put16(std::string& out, uint32_t v) {
  // Writes the low 16 bits of v little-endian, as ZIP stores every number: Put16(out, 0x1234)
  // appends 0x34 then 0x12; higher bits are dropped.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One file to store: its name in the archive, its uncompressed bytes and its Unix permission bits,
// which end up in the central directory's external attributes.
struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t mode = 0644;
};

// Raw deflate data: Qt's zlib stream without its 4-byte length prefix,
// 2-byte header and 4-byte Adler-32 trailer.
std::string Deflate(const std::string& data) {
  // qCompress at level 9 returns a 4-byte big-endian length followed by a zlib stream (2-byte
  // header, deflate data, 4-byte Adler-32); skipping 6 bytes and dropping the last 4 leaves the
  // raw data ZIP method 8 expects.
  const QByteArray z =
      qCompress(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())), 9);
  // Fewer than the 10 framing bytes means there is no deflate data to cut out, so it counts as
  // failure.
  if (z.size() < 10) throw std::runtime_error("compression failed");
  return std::string(z.constData() + 6, static_cast<size_t>(z.size() - 10));
}

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  const QDateTime now = QDateTime::currentDateTime();
  // MS-DOS time puts the hour in bits 11-15, the minute in 5-10 and halved seconds in 0-4:
  // 14:37:58 gives (14<<11)|(37<<5)|29 = 29885. The date packs years since 1980, month and day
  // alike; both are shared by every entry.
  const uint32_t dosTime = static_cast<uint32_t>(
      (now.time().hour() << 11) | (now.time().minute() << 5) | (now.time().second() / 2));
  const uint32_t dosDate = static_cast<uint32_t>(((now.date().year() - 1980) << 9) |
                                                 (now.date().month() << 5) | now.date().day());
  std::string out, central;
  for (const auto& e : entries) {
    // Each entry is compressed once; its sizes and the CRC-32 of its uncompressed bytes go into
    // both the local header and the central directory record.
    const std::string packed = Deflate(e.data);
    // Sizes and offsets are 32-bit fields with no Zip64, so anything near 4 GiB is refused rather
    // than cut short by the casts below.
    if (e.data.size() > 0xFFFFFFF0u || packed.size() > 0xFFFFFFF0u || out.size() > 0xFFFFFFF0u) {
      throw std::runtime_error("the program file is too large for a package");
    }
    const uint32_t crc =
        unzip::Crc32(0, reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    const auto offset = static_cast<uint32_t>(out.size());
    // Local file header: signature, version needed 2.0, no flags, method 8, time, date, CRC, both
    // sizes, name length, no extra field, then the name and the deflated data.
    Put32(out, 0x04034b50);
    Put16(out, 20);  // version needed: deflate
    Put16(out, 0);   // flags
    Put16(out, 8);   // deflated
    Put16(out, dosTime);
    Put16(out, dosDate);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += packed;

    Put32(central, 0x02014b50);
    // High byte 3 marks the host as Unix, which tells extractors to take the permission bits from
    // the upper half of the external attributes.
    Put16(central, (3u << 8) | 20);  // made on Unix: the mode is in the external attributes
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 8);
    Put16(central, dosTime);
    Put16(central, dosDate);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(packed.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // 0100000 is the regular-file type; for mode 0755 the field holds 0100755 shifted left by 16,
    // so an extractor restores rwxr-xr-x.
    Put32(central, (0100000u | e.mode) << 16);
    Put32(central, offset);
    central += e.name;
  }
  const auto centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  // End of central directory record: disk numbers 0, the entry count for this disk and in total,
  // the directory's size and offset, and an empty comment.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

// ---------------------------------------------------------------------------

int RunKeygen(const Invocation& call) {
  // Both file names derive from the one argument: "keys/signer" gives keys/signer.pem and
  // keys/signer.pub.pem.
  if (call.args.size() != 1) return UsageError("keygen", "expected OUTPREFIX");
  const std::string priv = call.args[0] + ".pem";
  const std::string pub = call.args[0] + ".pub.pem";
  struct stat st {};
  // Only the private key's existence is checked; with --force both files are replaced.
  if (!call.Has("force") && ::stat(priv.c_str(), &st) == 0) {
    std::cerr << "vorlickctl keygen: " << priv
              << " exists; a new key would orphan the terminals that trust the old one. "
                 "Choose another prefix, or give --force.\n";
    return kExitFailed;
  }
  platform::KeyPair keys;
  std::string error;
  // The chain stops at the first failing step, which fills error; the private key is written first
  // with mode 0600, then the public key with 0644.
  if (!platform::GenerateKeyPair(keys, &error) ||
      !platform::WriteFileAtomic(priv, keys.privatePem, &error, 0600) ||
      !platform::WriteFileAtomic(pub, keys.publicPem, &error, 0644)) {
    std::cerr << "vorlickctl keygen: " << error << "\n";
    return kExitFailed;
  }
  std::cout << "private key: " << priv << " (owner-only; keep it off the terminals)\n"
            << "public key : " << pub << "\n"
            << "For the terminals' protected configuration:\n"
            << "UpdatePublicKey=" << keys.publicHex << "\n";
  return kExitOk;
}

int RunPack(const Invocation& call) {
  if (!call.Has("key")) return UsageError("pack", "--key PRIVATE.pem is required");
  if (call.args.size() != 2) return UsageError("pack", "expected PROGRAM and OUT.zip");
  const std::string& program = call.args[0];
  const std::string& outZip = call.args[1];
  // Without --name the entry takes the program's file name; a name with '/' would place it in a
  // folder inside the archive, so only plain names pass.
  const std::string name = call.Value("name", BaseName(program));
  if (name.empty() || name.find('/') != std::string::npos) {
    return UsageError("pack", "--name must be a plain file name");
  }
  std::string pem, data, signature, error;
  if (!platform::ReadWholeFile(call.Value("key"), pem)) {
    std::cerr << "vorlickctl pack: cannot read the key " << call.Value("key") << "\n";
    return kExitFailed;
  }
  if (!platform::ReadWholeFile(program, data)) {
    std::cerr << "vorlickctl pack: cannot read the program file " << program << "\n";
    return kExitFailed;
  }
  if (!platform::SignData(pem, data, signature, &error)) {
    std::cerr << "vorlickctl pack: " << error << "\nGive the private key that keygen wrote.\n";
    return kExitFailed;
  }
  // A terminal installs only a program for its own processor: the signer
  // learns here which terminals this package can update.
  if (const auto target = platform::ReadImageTarget(data)) {
    // Only warnings: the package is written either way, naming the processor or noting that no ELF
    // header was found.
    std::cerr << "vorlickctl pack: warning: " << name << " is built for "
              << platform::ProcessorName(*target, *target)
              << "; terminals with another processor refuse this package\n";
  } else {
    std::cerr << "vorlickctl pack: warning: " << program
              << " is no program file (no ELF header); every terminal refuses this package\n";
  }
  struct stat st {};
  // The program entry keeps the file's permission bits masked to 0777, or 0755 when stat fails;
  // the signature entry is always 0644.
  const uint32_t mode = ::stat(program.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
  // Two entries in this order: the program under name, its signature under name plus
  // kSignatureSuffix.
  const std::string zip =
      BuildZip({{name, data, mode}, {name + platform::kSignatureSuffix, signature, 0644}});
  if (!platform::WriteFileAtomic(outZip, zip, &error)) {
    std::cerr << "vorlickctl pack: " << error << "\n";
    return kExitFailed;
  }
  std::cout << outZip << ": " << name << " (" << data.size() << " bytes) and " << name
            << platform::kSignatureSuffix << "\n";
  return kExitOk;
}

int RunVerify(const Invocation& call) {
  if (!call.Has("pubkey")) return UsageError("verify", "--pubkey PUBLIC.pem is required");
  if (call.args.size() != 2) return UsageError("verify", "expected PROGRAM and SIGNATURE");
  std::string pem, hex, error;
  // The key is turned into hex, the form UpdatePublicKey holds; when the file cannot be read,
  // error stays empty and "cannot read it" is shown instead.
  if (!platform::ReadWholeFile(call.Value("pubkey"), pem) ||
      !platform::PublicKeyHexFromPem(pem, hex, &error)) {
    std::cerr << "vorlickctl verify: " << call.Value("pubkey") << ": "
              << (error.empty() ? "cannot read it" : error) << "\n";
    return kExitFailed;
  }
  // args[0] is the program file and args[1] its detached signature, checked against the hex key.
  const auto check = platform::VerifyFileSignature(call.args[0], call.args[1], hex);
  if (!check.ok) {
    // A bad signature is reported on standard output with its reason and exit status 1.
    std::cout << "BAD: " << check.reason << "\n";
    return kExitFailed;
  }
  std::cout << "good signature by " << hex << "\n";
  return kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND("keygen", "[--force] OUTPREFIX",
                   "make the update signer's Ed25519 key pair: OUTPREFIX.pem (private, owner-only) "
                   "and OUTPREFIX.pub.pem",
                   {{"force", nullptr, "replace an existing OUTPREFIX.pem"}}, &RunKeygen);
VORLICKCTL_COMMAND("pack", "--key PRIVATE.pem [--name NAME] PROGRAM OUT.zip",
                   "make a signed update package: PROGRAM and its signature, deflated",
                   {{"key", "PRIVATE.pem", "the signer's private key (from keygen)"},
                    {"name", "NAME", "the program file name in the package (default: PROGRAM's)"}},
                   &RunPack);
VORLICKCTL_COMMAND("verify", "--pubkey PUBLIC.pem PROGRAM SIGNATURE",
                   "check a program file's signature as the terminal does before installing it",
                   {{"pubkey", "PUBLIC.pem", "the signer's public key (from keygen)"}}, &RunVerify);

}  // namespace vorlickctl
