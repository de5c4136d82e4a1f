#!/usr/bin/env node
// orvane-browser-phone: headless Chromium as the answering phone peer, behind
// the same JSON-lines protocol as orvane-phone (tools/phone/phone_peer.h),
// for the integration tests. Lines in and out are the phone simulator's,
// with these additions:
//   in  {"type": "send", "label": text, "text": text}   (as orvane-phone)
//   in  {"type": "vanish"}    the page closes at once, without closing the
//                             connection (a phone that disappears)
//   out {"type": "channel", ..., "ordered": bool, "maxRetransmits": int|null,
//        "maxPacketLifeTime": int|null, "protocol": text, "id": int|null}
//   out {"type": "message", "label": text, "text": text}
//   in  {"type": "measure", "controlIntervalMs": int (optional)}
//                             starts a measurement: the presentation time of
//                             every frame and, with an interval, a click
//                             (pointer.down, then pointer.up) on the control
//                             channel every interval whose "input-ack" is
//                             timed
//   in  {"type": "report"}    ends it with a "measurement" line
//   out {"type": "frames", "count", "width", "height", "streams", "stream",
//        "presented", "nackCount", "pliCount"}
//       "streams": inbound video streams seen, "stream": the current one's id,
//       "presented": frames the page's video element presented, the last two
//       the current stream's NACK and PLI counts
//   out {"type": "measurement", "from": ms, "to": ms, "frameTimes": [ms],
//        "presented": int, "roundTrips": [ms], "unanswered": int}
//       its start and end and the frames' presentation times in milliseconds
//       since the Unix epoch (the system clock, as the caller's), the frames
//       presented meanwhile, the round trips of the answered clicks and the
//       number unanswered
//
// Options:
//   --chromium PATH          the browser (default /usr/bin/chromium)
//   --ice-server URL         repeatable; --username/--credential apply to all
//   --relay-only             gather relay candidates only
'use strict';

const readline = require('node:readline');
const { chromium } = require('playwright-core');

function parseArguments(argv) {
  const options = { chromium: '/usr/bin/chromium', iceServers: [], username: undefined, credential: undefined,
                    relayOnly: false };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
      return argv[++i];
    };
    if (name === '--chromium') options.chromium = value();
    else if (name === '--ice-server') options.iceServers.push(value());
    else if (name === '--username') options.username = value();
    else if (name === '--credential') options.credential = value();
    else if (name === '--relay-only') options.relayOnly = true;
    else throw new Error(`unknown option ${name}`);
  }
  return options;
}

// Runs in the page: the answering peer. Every report goes through
// window.emitLine (bound to this process's standard output).
function pageMain(configuration) {
  const channels = new Map();
  let pc = null;
  const streams = new Set();
  let reporting = null;
  let video = null;
  let presented = 0;
  let measurement = null;

  const emit = (line) => window.emitLine(JSON.stringify(line));
  const fail = (error) => emit({ type: 'error', message: String(error && error.message || error) });

  function watch(channel) {
    channels.set(channel.label, channel);
    // Each state once (a channel may already be open when it is announced).
    let reported = null;
    const report = () => {
      if (channel.readyState === reported) return;
      reported = channel.readyState;
      emit({
        type: 'channel', label: channel.label, state: channel.readyState, ordered: channel.ordered,
        maxRetransmits: channel.maxRetransmits, maxPacketLifeTime: channel.maxPacketLifeTime,
        protocol: channel.protocol, id: channel.id,
      });
    };
    report();
    channel.onopen = report;
    channel.onclose = report;
    channel.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      if (!answersClick(channel.label, event.data)) emit({ type: 'message', label: channel.label, text: event.data });
    };
  }

  // Whether the packet is the acknowledgement of a measured click (and so
  // timed, not reported).
  function answersClick(label, text) {
    if (!measurement || label !== 'control') return false;
    let packet;
    try {
      packet = JSON.parse(text);
    } catch (error) {
      return false;
    }
    const sequence = packet && packet.kind === 'input-ack' && packet.message && packet.message.sequence;
    const sentAt = measurement.sent.get(sequence);
    if (sentAt === undefined) return false;
    measurement.sent.delete(sequence);
    measurement.roundTrips.push(performance.now() - sentAt);
    return true;
  }

  const epochNow = () => performance.timeOrigin + performance.now();

  function startMeasurement(controlIntervalMs) {
    if (measurement) clearInterval(measurement.clicks);
    measurement = { from: epochNow(), frameTimes: [], presentedBefore: presented, roundTrips: [], sent: new Map(),
                    sequence: 0 };
    if (!controlIntervalMs) return;
    const current = measurement;
    current.clicks = setInterval(() => {
      const control = channels.get('control');
      if (!control || control.readyState !== 'open') return;
      const sequence = ++current.sequence;
      current.sent.set(sequence, performance.now());
      control.send(JSON.stringify({ kind: 'control', message: {
        sequence, geometryVersion: 1, type: sequence % 2 ? 'pointer.down' : 'pointer.up',
        payload: { x: 0.5, y: 0.5 } } }));
    }, controlIntervalMs);
  }

  function endMeasurement() {
    if (!measurement) throw new Error('No measurement is running');
    clearInterval(measurement.clicks);
    emit({ type: 'measurement', from: measurement.from, to: epochNow(), frameTimes: measurement.frameTimes,
           presented: presented - measurement.presentedBefore, roundTrips: measurement.roundTrips,
           unanswered: measurement.sent.size });
    measurement = null;
  }

  // The inbound video plays in a video element, as a phone shows it; each
  // frame it presents is counted (and timed while measuring).
  function present(track) {
    if (!video) {
      video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      document.body.appendChild(video);
      const onFrame = (now, frame) => {
        presented = frame.presentedFrames;
        if (measurement) measurement.frameTimes.push(performance.timeOrigin + frame.presentationTime);
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    }
    video.srcObject = new MediaStream([track]);
    video.play().catch(fail);
  }

  async function reportFrames() {
    const stats = await pc.getStats();
    let current = null;
    stats.forEach((entry) => {
      if (entry.type !== 'inbound-rtp' || entry.kind !== 'video') return;
      streams.add(entry.id);
      if (!current || (entry.framesDecoded || 0) > (current.framesDecoded || 0)) current = entry;
    });
    if (!current) return;
    emit({ type: 'frames', count: current.framesDecoded || 0, width: current.frameWidth || 0,
           height: current.frameHeight || 0, streams: streams.size, stream: current.id, presented,
           nackCount: current.nackCount || 0, pliCount: current.pliCount || 0 });
  }

  function connection() {
    if (pc) return pc;
    pc = new RTCPeerConnection(configuration);
    pc.onicecandidate = (event) => {
      if (!event.candidate || !event.candidate.candidate) return;
      emit({ type: 'candidate', candidate: event.candidate.candidate, sdpMid: event.candidate.sdpMid,
             sdpMLineIndex: event.candidate.sdpMLineIndex });
    };
    pc.onconnectionstatechange = () => emit({ type: 'state', state: pc.connectionState });
    pc.ondatachannel = (event) => watch(event.channel);
    pc.ontrack = (event) => {
      if (event.track.kind === 'video') present(event.track);
      if (!reporting) reporting = setInterval(() => reportFrames().catch(fail), 1000);
    };
    return pc;
  }

  window.phoneLine = async (line) => {
    try {
      if (line.type === 'offer') {
        const peer = connection();
        await peer.setRemoteDescription({ type: 'offer', sdp: line.sdp });
        const answer = await peer.createAnswer();
        await peer.setLocalDescription(answer);
        emit({ type: 'answer', sdp: peer.localDescription.sdp });
      } else if (line.type === 'candidate') {
        if (!pc) throw new Error('A candidate arrived before the offer');
        await pc.addIceCandidate({ candidate: line.candidate, sdpMid: line.sdpMid,
                                   sdpMLineIndex: line.sdpMLineIndex });
      } else if (line.type === 'send') {
        const channel = channels.get(line.label);
        if (!channel) throw new Error(`No data channel ${line.label}`);
        channel.send(line.text);
      } else if (line.type === 'measure') {
        startMeasurement(line.controlIntervalMs);
      } else if (line.type === 'report') {
        endMeasurement();
      } else {
        throw new Error(`Unknown line type ${line.type}`);
      }
    } catch (error) {
      fail(error);
    }
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const write = (line) => process.stdout.write(line + '\n');
  const browser = await chromium.launch({
    executablePath: options.chromium,
    headless: true,
    // Host candidates carry their addresses (not mDNS names), which the
    // host's ICE agent cannot resolve.
    args: ['--disable-features=WebRtcHideLocalIpsWithMdns', '--no-sandbox'],
  });
  const page = await browser.newPage();
  page.on('pageerror', (error) => write(JSON.stringify({ type: 'error', message: String(error) })));
  await page.exposeFunction('emitLine', write);
  const iceServers = options.iceServers.map((url) => ({ urls: url, username: options.username,
                                                      credential: options.credential }));
  await page.evaluate(pageMain, { iceServers, iceTransportPolicy: options.relayOnly ? 'relay' : 'all',
                                  bundlePolicy: 'max-bundle' });
  write(JSON.stringify({ type: 'ready' }));

  const input = readline.createInterface({ input: process.stdin });
  // One line at a time, in order.
  let queue = Promise.resolve();
  const finish = async () => {
    input.close();
    await browser.close().catch(() => {});
    process.exit(0);
  };
  input.on('line', (text) => {
    queue = queue.then(async () => {
      let line;
      try {
        line = JSON.parse(text);
        if (typeof line !== 'object' || line === null || typeof line.type !== 'string') {
          throw new Error('A line needs a "type" text');
        }
      } catch (error) {
        write(JSON.stringify({ type: 'error', message: String(error.message || error) }));
        return;
      }
      if (line.type === 'quit') return finish();
      if (line.type === 'vanish') {
        await page.close({ runBeforeUnload: false }).catch(() => {});
        return;
      }
      await page.evaluate((l) => window.phoneLine(l), line).catch((error) => {
        write(JSON.stringify({ type: 'error', message: String(error.message || error) }));
      });
    });
  });
  input.on('close', () => { queue.then(finish); });
}

main().catch((error) => {
  process.stderr.write(`browser-phone: ${error.stack || error}\n`);
  process.exit(1);
});
