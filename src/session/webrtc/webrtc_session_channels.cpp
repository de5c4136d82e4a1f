// The three data channels: what the host accepts from the phone (control
// messages only) and what it sends (data signals, acknowledgements, and the
// source list fitted into one 256 KiB packet).
#include <set>

#include "core/async/spawn.h"
#include "core/errors.h"
#include "core/json.h"
#include "session/transport/utf8_limits.h"
#include "session/webrtc/data_packet.h"
#include "session/webrtc/webrtc_session.h"

namespace orvane::session {

using protocol::RemoteApplication;
using protocol::RemoteAppIconAsset;
using protocol::RemoteSource;
using protocol::SignalType;

namespace {

// Measures the UTF-8 bytes of the packet's whole JSON text, envelope included, against the limit
// that sendDataPacket applies before sending. The source list code builds complete trial packets
// and asks here, rather than adding up estimates for the parts.
bool fits(const ValueMap& packet) {
  return !exceedsUtf8ByteLimit(toJson(Value(packet)), WebRtcSession::kMaxPacketBytes);
}

// The largest n in [0, count] for which build(n) fits; build is monotonic.
template <typename Build>
std::size_t largestFitting(std::size_t count, Build build) {
  // The answer stays within [low, high]. The value 0 is assumed and never tested, so 0 also comes
  // back when nothing fits. With count 5 and room for 3, mid is 3 and fits, then 4 and doesn't,
  // and the search ends at 3.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    // Rounds up so that low moves forward on success. With low 2 and high 3, rounding down would
    // give 2 again and the loop would never end.
    const std::size_t mid = (low + high + 1) / 2;
    if (fits(build(mid))) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace

WebRtcSession::ChannelSlot* WebRtcSession::slotFor(std::string_view label) {
  if (label == "control") return &control_;
  if (label == "pointer") return &pointer_;
  if (label == "artwork") return &artwork_;
  return nullptr;
}

bool WebRtcSession::isCurrentChannel(const std::shared_ptr<rtc::DataChannel>& channel) const {
  // Empty slots hold null pointers, so without the null check a null channel would match any empty
  // slot and count as current.
  if (closed_ || !channel) return false;
  return control_.channel == channel || pointer_.channel == channel || artwork_.channel == channel;
}

void WebRtcSession::registerDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
  ChannelSlot* slot = slotFor(channel->label());
  if (!slot) {
    // Nobody waits for this close, so the handler swallows its error. A channel with an unknown
    // label gets no listeners.
    spawn(channel->close(), [](std::exception_ptr) {});
    return;
  }
  // The old channel leaves its slot before it is closed. Events it raises while closing then fail
  // the identity checks and can't change the state of its successor.
  ChannelSlot previous = std::move(*slot);
  *slot = ChannelSlot{};
  slot->channel = channel;
  // Registering the same channel again must not close it, hence the comparison.
  if (previous.channel && previous.channel != channel) spawn(previous.channel->close(), [](std::exception_ptr) {});
  // Strong pointers in the callbacks could form a ring from the session through its slot and
  // subscription back to the session, and neither session nor channel would be freed.
  std::weak_ptr<WebRtcSession> weak = weak_from_this();
  std::weak_ptr<rtc::DataChannel> weakChannel = channel;
  const bool isControl = slot == &control_;
  if (isControl) {
    // The channel may already be open when it is registered, so its state is read now instead of
    // waiting for a change that might not come.
    controlOpen_ = channel->state() == rtc::DataChannelState::open;
    slot->states = channel->stateChanges().listen([weak, weakChannel](const rtc::DataChannelState& state) {
      auto session = weak.lock();
      auto current = weakChannel.lock();
      if (session && current) session->handleControlState(current, state);
    });
  }
  slot->messages = channel->messages().listen(
      [weak, weakChannel](const rtc::DataChannelMessage& message) {
        auto session = weak.lock();
        auto current = weakChannel.lock();
        if (session && current && session->isCurrentChannel(current)) session->handleDataMessage(message);
      },
      [weak, weakChannel](std::exception_ptr error) {
        auto session = weak.lock();
        auto current = weakChannel.lock();
        if (session && current && session->isCurrentChannel(current)) session->handleDroppedMessage(error);
      });
  // Sent only after the listeners are in place. A false is sent too: it takes back an earlier true
  // when a replacement channel isn't open yet.
  if (isControl && !closed_ && !dataChannelReady_.isClosed()) dataChannelReady_.add(controlOpen_);
}

void WebRtcSession::handleControlState(const std::shared_ptr<rtc::DataChannel>& channel, rtc::DataChannelState state) {
  if (closed_ || control_.channel != channel || dataChannelReady_.isClosed()) return;
  controlOpen_ = state == rtc::DataChannelState::open;
  dataChannelReady_.add(controlOpen_);
}

void WebRtcSession::handleDataMessage(const rtc::DataChannelMessage& message) {
  if (message.binary) return;
  try {
    handlePacket(message.text);
  } catch (...) {
    // A bad packet becomes a stream error and nothing more; the channel stays open and later
    // messages are still read.
    if (!controlMessages_.isClosed()) controlMessages_.addError(std::current_exception());
  }
}

void WebRtcSession::handleDroppedMessage(std::exception_ptr error) {
  try {
    // An exception_ptr can't be inspected directly, so it is thrown again here to sort it by type.
    std::rethrow_exception(error);
  } catch (const rtc::UnframableMessageError& dropped) {
    // Binary messages are ignored, whole or not.
    if (dropped.binary()) return;
    const bool tooLarge = dropped.reason() == rtc::UnframableMessageError::Reason::tooLarge;
    error = std::make_exception_ptr(ProtocolFormatException(tooLarge ? kOversizedDataPacketText : dropped.message()));
  } catch (...) {
    // Any other failure of the channel is reported as it is.
  }
  if (!controlMessages_.isClosed()) controlMessages_.addError(error);
}

void WebRtcSession::handlePacket(const std::string& text) {
  auto control = readDataPacket(text, DataPacketParties{sessionId_, deviceId_, peerDeviceId_});
  if (!controlMessages_.isClosed()) controlMessages_.add(std::move(control));
}

Task<void> WebRtcSession::sendDataPacket(ValueMap packet, std::shared_ptr<rtc::DataChannel> channel) {
  auto self = shared_from_this();
  if (!channel) channel = control_.channel;
  // Checked before the packet is turned into text. The send itself can still fail later, and that
  // error reaches the caller through the task.
  if (!channel || channel->state() != rtc::DataChannelState::open) {
    throw StateError("The remote control channel is not ready");
  }
  std::string text = toJson(Value(std::move(packet)));
  if (exceedsUtf8ByteLimit(text, kMaxPacketBytes)) throw ProtocolFormatException(kOversizedDataPacketText);
  auto message = rtc::DataChannelMessage::fromText(std::move(text));
  co_await channel->send(std::move(message));
}

ValueMap WebRtcSession::dataSignalPacket(SignalType type, ValueMap payload) const {
  auto envelope = protocol::ProtocolEnvelope::create(sessionId_, deviceId_, type, std::move(payload));
  return ValueMap{{"kind", "signal"}, {"message", envelope.toJson()}};
}

Future<void> WebRtcSession::sendDataSignal(SignalType type, ValueMap payload) {
  return sendDataPacket(dataSignalPacket(type, std::move(payload)));
}

Future<void> WebRtcSession::sendArtworkDataSignal(SignalType type, ValueMap payload) {
  return runSendArtworkDataSignal(type, std::move(payload));
}

Task<void> WebRtcSession::runSendArtworkDataSignal(SignalType type, ValueMap payload) {
  auto self = shared_from_this();
  auto channel = artwork_.channel;
  // This check can't be left to sendDataPacket, which would take a null channel to mean control
  // and send the artwork there.
  if (!channel) throw StateError("The private artwork channel is not ready");
  ValueMap packet = dataSignalPacket(type, std::move(payload));
  co_await sendDataPacket(std::move(packet), channel);
}

Future<void> WebRtcSession::sendControlAcknowledgement(protocol::ControlAcknowledgement acknowledgement) {
  return sendDataPacket(ValueMap{{"kind", "input-ack"}, {"message", acknowledgement.toJson()}});
}

Future<void> WebRtcSession::sendSourceList(std::vector<RemoteSource> sources, std::vector<RemoteAppIconAsset> icons,
                                           std::optional<std::vector<RemoteApplication>> applications) {
  return runSendSourceList(std::move(sources), std::move(icons), std::move(applications));
}

Task<void> WebRtcSession::runSendSourceList(std::vector<RemoteSource> sources, std::vector<RemoteAppIconAsset> icons,
                                            std::optional<std::vector<RemoteApplication>> applications) {
  auto self = shared_from_this();
  // Sources: displays first, each record checked again, duplicates dropped.
  std::vector<RemoteSource> keptSources;
  std::set<std::string> keptIds;
  // Two passes put displays ahead of windows while keeping the given order within each kind. Later
  // cuts remove from the end, so windows go before displays.
  for (auto kind : {protocol::RemoteSourceKind::display, protocol::RemoteSourceKind::window}) {
    for (const auto& source : sources) {
      // Leaves only the inner loop; if the displays alone reach the cap, the second pass stops at
      // its first source.
      if (keptSources.size() >= kMaxListedSources) break;
      if (source.kind() != kind) continue;
      auto checked = RemoteSource::fromJson(source.toJson());
      if (keptIds.insert(checked.id()).second) keptSources.push_back(std::move(checked));
    }
  }
  // Compares with the list as given, so dropped duplicates count too: three sources of which two
  // share an id keep two, and the flag is set.
  bool sourcesTruncated = keptSources.size() < sources.size();

  std::vector<RemoteApplication> keptApplications;
  bool applicationsTruncated = false;
  if (applications) {
    ValueList list;
    // Counts one past the cap to detect overflow. With a cap of 10, 14 applications give 11, which
    // is marked as truncated, while exactly 10 give 10 and aren't; the loop below still copies no
    // more than the cap.
    const std::size_t taken = std::min<std::size_t>(applications->size(), kMaxListedApplications + 1);
    for (std::size_t i = 0; i < taken && i < kMaxListedApplications; ++i) list.push_back((*applications)[i].toJson());
    keptApplications = protocol::parseRemoteApplications(Value(std::move(list)));
    applicationsTruncated = taken > kMaxListedApplications;
  }

  // Bundle ids that some kept source or application refers to; icons for others would only take up
  // space.
  std::set<std::string> wanted;
  for (const auto& source : keptSources) {
    if (source.bundleId()) wanted.insert(*source.bundleId());
  }
  for (const auto& application : keptApplications) wanted.insert(application.bundleId());

  std::vector<RemoteAppIconAsset> keptIcons;
  std::set<std::string> seenBundles;
  std::size_t iconBytes = 0;
  for (const auto& icon : icons) {
    if (keptIcons.size() >= kMaxListedIcons) break;
    if (!wanted.contains(icon.bundleId())) continue;
    // The bundle is marked before the size check, so an icon skipped for its size also rules out
    // later icons for the same bundle.
    if (!seenBundles.insert(icon.bundleId()).second) continue;
    // Written as a subtraction, which can't wrap because iconBytes never passes the limit. An icon
    // that is too big is skipped without ending the loop: with 20 bytes left, one of 30 is passed
    // over and a later one of 15 is taken.
    if (icon.bytes().size() > kMaxIconBytes - iconBytes) continue;
    iconBytes += icon.bytes().size();
    keptIcons.push_back(icon);
  }

  // Counts are passed beside the lists, so a trial with fewer entries needs no copy of the
  // vectors. The flags are arguments as well, so each trial includes the bytes of its markers.
  auto packetFor = [this, hasApplications = applications.has_value()](
                       std::size_t sourceCount, const std::vector<RemoteSource>& sourceList,
                       std::size_t iconCount, const std::vector<RemoteAppIconAsset>& iconList, std::size_t appCount,
                       const std::vector<RemoteApplication>& appList, bool truncated, bool appsTruncated) {
    ValueList sourceValues;
    for (std::size_t i = 0; i < sourceCount; ++i) sourceValues.push_back(sourceList[i].toJson());
    ValueList iconValues;
    for (std::size_t i = 0; i < iconCount; ++i) iconValues.push_back(iconList[i].toJson());
    ValueMap payload{{"sources", std::move(sourceValues)}, {"appIcons", std::move(iconValues)}};
    if (hasApplications) {
      ValueList appValues;
      for (std::size_t i = 0; i < appCount; ++i) appValues.push_back(appList[i].toJson());
      payload.set("applications", std::move(appValues));
    }
    if (truncated) payload.set("truncated", true);
    if (appsTruncated) payload.set("applicationsTruncated", true);
    return dataSignalPacket(SignalType::sourceList, std::move(payload));
  };

  auto packet = packetFor(keptSources.size(), keptSources, keptIcons.size(), keptIcons, keptApplications.size(),
                          keptApplications, sourcesTruncated, applicationsTruncated);
  if (fits(packet)) {
    co_await sendDataPacket(std::move(packet));
    co_return;
  }

  // Sources first, then applications, then as many icons as still fit.
  const bool appsMarkWithoutApps = applicationsTruncated || !keptApplications.empty();
  if (!fits(packetFor(keptSources.size(), keptSources, 0, keptIcons, 0, keptApplications, sourcesTruncated,
                      appsMarkWithoutApps))) {
    const std::size_t count = largestFitting(keptSources.size(), [&](std::size_t n) {
      // The marker is set in every trial because a shortened list will carry it; adding it after
      // the search could push the packet over the limit.
      return packetFor(n, keptSources, 0, keptIcons, 0, keptApplications, true, appsMarkWithoutApps);
    });
    keptSources.erase(keptSources.begin() + static_cast<std::ptrdiff_t>(count), keptSources.end());
    sourcesTruncated = true;
  }
  if (applications && !fits(packetFor(keptSources.size(), keptSources, 0, keptIcons, keptApplications.size(),
                                      keptApplications, sourcesTruncated, applicationsTruncated))) {
    const std::size_t count = largestFitting(keptApplications.size(), [&](std::size_t n) {
      return packetFor(keptSources.size(), keptSources, 0, keptIcons, n, keptApplications, sourcesTruncated, true);
    });
    keptApplications.erase(keptApplications.begin() + static_cast<std::ptrdiff_t>(count), keptApplications.end());
    applicationsTruncated = true;
  }
  // Worked out again because the cuts above may have removed the last source or application that
  // used a bundle, leaving its icon without a purpose.
  std::set<std::string> stillListed;
  for (const auto& source : keptSources) {
    if (source.bundleId()) stillListed.insert(*source.bundleId());
  }
  for (const auto& application : keptApplications) stillListed.insert(application.bundleId());
  std::vector<RemoteAppIconAsset> listedIcons;
  for (const auto& icon : keptIcons) {
    if (stillListed.contains(icon.bundleId())) listedIcons.push_back(icon);
  }
  // Keeps the longest leading run of icons that fits. Icons left out set no marker in the packet.
  const std::size_t iconCount = largestFitting(listedIcons.size(), [&](std::size_t n) {
    return packetFor(keptSources.size(), keptSources, n, listedIcons, keptApplications.size(), keptApplications,
                     sourcesTruncated, applicationsTruncated);
  });
  // The search yields only a count, so the packet is built once more from the final lists;
  // sendDataPacket then checks its size again.
  ValueMap fitted = packetFor(keptSources.size(), keptSources, iconCount, listedIcons, keptApplications.size(),
                              keptApplications, sourcesTruncated, applicationsTruncated);
  co_await sendDataPacket(std::move(fitted));
}

}  // namespace orvane::session
