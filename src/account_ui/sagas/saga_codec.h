// The stored forms of the saga records and pending pointers: compact JSON
// with a fixed key order. Readers are strict and fail with a
// FormatException on any breach.
#pragma once

#include <string>
#include <utility>

#include "account_ui/sagas/account_lifecycle_sagas.h"

namespace orvane::account_ui::saga_codec {

inline constexpr const char* kSignOutRecordPrefix = "pellidor.account_sign_out_saga.v2.";
inline constexpr const char* kSignOutPointerKey = "pellidor.account_sign_out_saga.pending.v2";
inline constexpr const char* kDeletionRecordPrefix = "pellidor.account_deletion_saga.v3.";
inline constexpr const char* kDeletionPointerKey = "pellidor.account_deletion_saga.pending.v3";

// The record prefix followed by the padded base64url of the subject's bytes.
std::string recordKey(const char* prefix, const std::string& authSubject);

std::string encodeSignOutRecord(const AccountSignOutSaga& saga);
AccountSignOutSaga decodeSignOutRecord(const std::string& text);
std::string encodeSignOutPointer(const std::string& authSubject, AccountSignOutSagaPhase phase);
std::pair<std::string, AccountSignOutSagaPhase> decodeSignOutPointer(const std::string& text);

std::string encodeDeletionRecord(const AccountDeletionSaga& saga);
AccountDeletionSaga decodeDeletionRecord(const std::string& text);
std::string encodeDeletionPointer(const std::string& authSubject, AccountDeletionSagaPhase phase);
std::pair<std::string, AccountDeletionSagaPhase> decodeDeletionPointer(const std::string& text);

}  // namespace orvane::account_ui::saga_codec
