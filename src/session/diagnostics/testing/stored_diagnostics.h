// Reading back what a diagnostic log wrote, for tests: its files, their JSON
// lines, and a wait for work that the log's file worker finishes on its own
// thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"

namespace orvane::session::testing {

inline std::string readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<ValueMap> jsonLinesOf(const std::string& text) {
  std::vector<ValueMap> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(parseJson(line).asMap());
  return lines;
}

// The log files in a diagnostics folder, oldest first.
inline std::vector<std::filesystem::path> diagnosticLogFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("diagnostic-")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every record stored in a diagnostics folder, oldest first.
inline std::vector<ValueMap> storedDiagnosticRecords(const std::filesystem::path& folder) {
  std::vector<ValueMap> records;
  for (const auto& file : diagnosticLogFiles(folder)) {
    for (auto& line : jsonLinesOf(readTextFile(file))) records.push_back(std::move(line));
  }
  return records;
}

// The stages of control-server requests stored in a diagnostics folder,
// oldest first, each as "stage outcome", with the status code after the
// outcome when the record has one.
inline std::vector<std::string> storedRequestStages(const std::filesystem::path& folder) {
  std::vector<std::string> stages;
  for (const auto& record : storedDiagnosticRecords(folder)) {
    if (record.get("scope") != Value("control-request")) continue;
    const ValueMap& fields = record.get("fields").asMap();
    std::string stage = fields.get("requestStage").asString() + " " + fields.get("outcome").asString();
    if (const auto* status = fields.get("httpStatusCode").ifInt()) stage += " " + std::to_string(*status);
    stages.push_back(std::move(stage));
  }
  return stages;
}

// Runs the loop until the future completes; the file worker hands its
// results over from its own thread.
template <typename T>
T settleWithFileWorker(FakeLoop& loop, const Future<T>& future) {
  for (int i = 0; i < 5000 && (loop.runUntilIdle(), !future.isDone()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return loop.resultOf(future);
}

}  // namespace orvane::session::testing
