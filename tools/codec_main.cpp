// kestrune-codec: encodes and decodes voice streams from the command line, for debugging
// captures and checking the codec against other implementations.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <vector>

#include "codec/voice_codec.h"
#include "kestrune/version.h"
#include "media/wav_file.h"
#include "platform/os/command_line.h"
#include "platform/os/standard_streams.h"
#include "tools/voice_match.h"

namespace {

// Passed to the command line parser and printed by --version.
const char* const kProgram = "kestrune-codec";

// The help text that --help prints along with the option and argument lists.
const char* const kDescription =
    "Encodes and decodes Kestrune voice streams.\n"
    "\n"
    "  encode   reads unsigned 8-bit samples and writes the stream bytes the voice codec counts\n"
    "           (5 bits for every 4 samples; a trailing part-filled byte is not written).\n"
    "  decode   reads stream bytes and writes the decoded unsigned 8-bit samples.\n"
    "  compare  takes SPEAKER.wav and LISTENER.wav and tells how closely the listener's\n"
    "           recording matches what the speaker said after one codec round trip: seconds of\n"
    "           voice heard, correlation, delay.\n"
    "\n"
    "IN and OUT default to standard input and output; '-' names them explicitly.\n"
    "With --wav, samples are WAV files instead of raw bytes: encode reads a WAV (22050 Hz, 1 or 2\n"
    "channels, any PCM width, converted to unsigned 8-bit stereo), decode writes one\n"
    "(22050 Hz, 2 channels, unsigned 8-bit).\n"
    "\n"
    "Examples:\n"
    "  kestrune-codec encode --wav speech.wav speech.kvs\n"
    "  kestrune-codec decode --wav speech.kvs heard.wav\n"
    "  head -c 11024 capture.raw | kestrune-codec encode | kestrune-codec decode > back.raw";

// Writes the message to standard error after the program name and returns 1, so a caller can
// return Fail(...) as main's exit status.
int Fail(const std::string& message) {
  std::cerr << "kestrune-codec: " << message << "\n";
  return 1;
}

// Reads the whole input into bytes. For '-', only bad() counts as failure, because reaching the
// end of standard input is normal. A file that cannot be opened is reported with the system's
// error text, such as 'No such file or directory'.
bool ReadInput(const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
  if (name == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) error = "cannot read standard input";
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An output file is truncated, so an existing file is replaced. Standard output is flushed, and a
// file is closed, before the check, so buffered bytes that fail to go out are reported too.
bool WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<std::streamsize>(bytes.size());
  if (name == "-") {
    std::cout.write(data, size).flush();
    if (!std::cout) error = "cannot write standard output";
    return static_cast<bool>(std::cout);
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data, size);
  out.close();
  if (!out) {
    error = name + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Stream bytes and raw samples go through the standard streams unchanged on every system.
  platform::SetBinaryStreams();
  std::ios::sync_with_stdio(false);

  platform::CommandLine commandLine(kProgram, kDescription);
  commandLine.AddOption({"h", "help"}, "Show this help and exit.");
  commandLine.AddOption({"v", "version"}, "Show the version and exit.");
  commandLine.AddOption({"wav"}, "Samples are WAV files instead of raw unsigned 8-bit bytes.");
  commandLine.AddArgument("command", "encode, decode or compare");
  // The usage labels '[IN' and '[OUT]]' nest, showing that OUT may follow only after an IN.
  commandLine.AddArgument("IN", "input file (default: standard input)", "[IN");
  commandLine.AddArgument("OUT", "output file (default: standard output)", "[OUT]]");
  // An unknown option such as --frobnicate fails here, before any command is looked at.
  if (!commandLine.Parse(argc, argv)) return Fail(commandLine.ErrorText());
  if (commandLine.IsSet("help")) {
    std::fputs(commandLine.HelpText().c_str(), stdout);
    return 0;
  }
  if (commandLine.IsSet("version")) {
    std::printf("%s %s\n", kProgram, kestrune::kVersion);
    return 0;
  }

  const std::vector<std::string>& args = commandLine.Arguments();
  if (args.empty()) return Fail("missing command: encode, decode or compare (see --help)");
  const std::string& command = args[0];
  // compare reads two WAV files and never the standard streams, so it checks its own argument
  // count. The speaker's samples go through one codec round trip before matching, so they are
  // compared in their coded form.
  if (command == "compare") {
    if (args.size() != 3) return Fail("compare needs SPEAKER.wav and LISTENER.wav (see --help)");
    std::vector<uint8_t> said, heard;
    std::string error;
    if (!media::ReadVoiceWav(args[1], said, error) || !media::ReadVoiceWav(args[2], heard, error))
      return Fail(error);
    const tools::VoiceMatch m = tools::MatchVoice(tools::CodecRoundTrip(said), heard);
    // The recorded length is the listener's byte count divided by kBytesPerSecond.
    std::printf("voice heard: %.2f s of %.2f s recorded\n", m.heardSeconds,
                static_cast<double>(heard.size()) / tools::kBytesPerSecond);
    std::printf(
        "correlation with the speaker after one codec round trip: %.3f (%d chunks heard, %d "
        "not heard)\n",
        m.correlation, m.chunksCompared, m.chunksMissing);
    std::printf("delay: %.3f s\n", m.delaySeconds);
    return 0;
  }
  if (command != "encode" && command != "decode")
    return Fail("unknown command '" + command + "': encode, decode or compare (see --help)");
  // args still holds the command, so more than three means a word beyond IN and OUT.
  if (args.size() > 3) return Fail("too many arguments (see --help)");
  const std::string inName = args.size() > 1 ? args[1] : "-";
  const std::string outName = args.size() > 2 ? args[2] : "-";
  const bool useWav = commandLine.IsSet("wav");

  std::vector<uint8_t> input;
  std::string error;
  // The whole input is read before the codec is set up and before any output is opened.
  if (!ReadInput(inName, input, error)) return Fail(error);

  codec::InitVoiceCodec();
  std::vector<uint8_t> output;
  if (command == "encode") {
    std::vector<uint8_t> samples;
    if (useWav) {
      if (!media::ParseVoiceWav(input, samples, error))
        return Fail((inName == "-" ? std::string("standard input") : inName) + ": " + error);
    } else {
      samples = std::move(input);
    }
    // The count is passed as int32_t, and the limit keeps it 3 below that type's maximum.
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 3))
      return Fail("input too large: at most 2 GiB of samples per stream");
    const auto count = static_cast<int32_t>(samples.size());
    // The buffer is sized by EncodedBufferSize, then cut to the counted length, which drops the
    // trailing part-filled byte.
    output.resize(static_cast<size_t>(codec::EncodedBufferSize(count)));
    int32_t length = 0;
    codec::EncodeVoice(samples.data(), count, output.data(), length);
    output.resize(static_cast<size_t>(length));
  } else {
    // At 5 bits for every 4 samples, each byte gives 6.4 samples, so a cap of INT32_MAX / 8 bytes
    // keeps the decoded count inside int32_t.
    if (input.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 8))
      return Fail("input too large: at most 256 MiB of stream bytes");
    const auto length = static_cast<int32_t>(input.size());
    std::vector<uint8_t> samples(static_cast<size_t>(codec::DecodedSampleCount(length)));
    int32_t count = 0;
    codec::DecodeVoice(input.data(), length, samples.data(), count);
    // Cut to the number of samples the decoder reports.
    samples.resize(static_cast<size_t>(count));
    if (useWav) {
      // Raw output is the samples unchanged; with --wav they are wrapped in a WAV file.
      if (!media::BuildVoiceWav(samples, output, error)) return Fail(error);
    } else {
      output = std::move(samples);
    }
  }
  // Nothing is written until the whole result is ready, so a failed read or parse leaves OUT
  // untouched.
  if (!WriteOutput(outName, output, error)) return Fail(error);
  return 0;
}
