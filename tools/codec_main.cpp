// kestrune-codec: encodes and decodes voice streams from the command line, for debugging
// captures and checking the codec against other implementations.
#include <QCommandLineParser>
#include <QCoreApplication>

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
#include "tools/voice_match.h"

namespace {

const char* const kProgram = "kestrune-codec";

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

// Prints the help naming the program as it is installed rather than the path it was started by,
// so the man page made from it reads the same wherever the binary was built.
void PrintHelp(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const auto end = text.indexOf(QLatin1String(" [options]"));
  if (text.startsWith(QLatin1String("Usage: ")) && end > 0) text.replace(7, end - 7, kProgram);
  std::fputs(qPrintable(text), stdout);
}

int Fail(const std::string& message) {
  std::cerr << "kestrune-codec: " << message << "\n";
  return 1;
}

bool ReadInput(const QString& name, std::vector<uint8_t>& bytes, std::string& error) {
  if (name == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) error = "cannot read standard input";
    return !std::cin.bad();
  }
  std::ifstream in(name.toStdString(), std::ios::binary);
  if (!in) {
    error = name.toStdString() + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteOutput(const QString& name, const std::vector<uint8_t>& bytes, std::string& error) {
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<std::streamsize>(bytes.size());
  if (name == "-") {
    std::cout.write(data, size).flush();
    if (!std::cout) error = "cannot write standard output";
    return static_cast<bool>(std::cout);
  }
  std::ofstream out(name.toStdString(), std::ios::binary | std::ios::trunc);
  out.write(data, size);
  out.close();
  if (!out) {
    error = name.toStdString() + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("kestrune-codec");
  QCoreApplication::setApplicationVersion(kestrune::kVersion);
  std::ios::sync_with_stdio(false);

  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  parser.addOption(version);
  QCommandLineOption wav("wav", "Samples are WAV files instead of raw unsigned 8-bit bytes.");
  parser.addOption(wav);
  parser.addPositionalArgument("command", "encode, decode or compare");
  parser.addPositionalArgument("IN", "input file (default: standard input)", "[IN");
  parser.addPositionalArgument("OUT", "output file (default: standard output)", "[OUT]]");
  if (!parser.parse(QCoreApplication::arguments())) return Fail(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    PrintHelp(parser);
    return 0;
  }
  if (parser.isSet(version)) parser.showVersion();

  const QStringList args = parser.positionalArguments();
  if (args.isEmpty()) return Fail("missing command: encode, decode or compare (see --help)");
  const QString& command = args[0];
  if (command == "compare") {
    if (args.size() != 3) return Fail("compare needs SPEAKER.wav and LISTENER.wav (see --help)");
    std::vector<uint8_t> said, heard;
    std::string error;
    if (!media::ReadVoiceWav(args[1].toStdString(), said, error) ||
        !media::ReadVoiceWav(args[2].toStdString(), heard, error))
      return Fail(error);
    const tools::VoiceMatch m = tools::MatchVoice(tools::CodecRoundTrip(said), heard);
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
    return Fail("unknown command '" + command.toStdString() +
                "': encode, decode or compare (see --help)");
  if (args.size() > 3) return Fail("too many arguments (see --help)");
  const QString inName = args.size() > 1 ? args[1] : "-";
  const QString outName = args.size() > 2 ? args[2] : "-";
  const bool useWav = parser.isSet(wav);

  std::vector<uint8_t> input;
  std::string error;
  if (!ReadInput(inName, input, error)) return Fail(error);

  codec::InitVoiceCodec();
  std::vector<uint8_t> output;
  if (command == "encode") {
    std::vector<uint8_t> samples;
    if (useWav) {
      if (!media::ParseVoiceWav(input, samples, error))
        return Fail((inName == "-" ? std::string("standard input") : inName.toStdString()) + ": " +
                    error);
    } else {
      samples = std::move(input);
    }
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 3))
      return Fail("input too large: at most 2 GiB of samples per stream");
    const auto count = static_cast<int32_t>(samples.size());
    output.resize(static_cast<size_t>(codec::EncodedBufferSize(count)));
    int32_t length = 0;
    codec::EncodeVoice(samples.data(), count, output.data(), length);
    output.resize(static_cast<size_t>(length));
  } else {
    if (input.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 8))
      return Fail("input too large: at most 256 MiB of stream bytes");
    const auto length = static_cast<int32_t>(input.size());
    std::vector<uint8_t> samples(static_cast<size_t>(codec::DecodedSampleCount(length)));
    int32_t count = 0;
    codec::DecodeVoice(input.data(), length, samples.data(), count);
    samples.resize(static_cast<size_t>(count));
    if (useWav) {
      if (!media::BuildVoiceWav(samples, output, error)) return Fail(error);
    } else {
      output = std::move(samples);
    }
  }
  if (!WriteOutput(outName, output, error)) return Fail(error);
  return 0;
}
