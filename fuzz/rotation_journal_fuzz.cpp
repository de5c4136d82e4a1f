// The pairing-credential rotation journal as the keychain holds it.
#include "fuzz_input.h"
#include "session/credentials/pairing_credential_rotation_journal.h"

using orvane::session::PairingCredentialRotationJournal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<PairingCredentialRotationJournal> journal;
  try {
    journal = PairingCredentialRotationJournal::decode(orvane::fuzz::viewOf(data, size));
  } catch (const orvane::FormatException&) {
    return 0;
  }
  // Decoded journals are compared, not bytes, so input that encode would write differently still
  // passes. Outside the try, a FormatException on the journal's own text is a finding.
  orvane::fuzz::require(PairingCredentialRotationJournal::decode(journal->encode()) == *journal);
  return 0;
}
