// keyboard-interactive authentication (RFC 4256): the server's questions,
// asked on the session's screen.
#include <cctype>

#include "foundation/messages.h"
#include "ssh/auth.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

constexpr uint8_t kSsh2MsgUserauthInfoRequest = 60;
constexpr uint8_t kSsh2MsgUserauthInfoResponse = 61;
constexpr uint32_t kMaxPrompts = 32;
// A server that never ends its questions does not hold the login for ever.
constexpr int kMaxRounds = 32;
constexpr int kAttempts = 3;

// The server's texts reach the screen: no control characters (they could
// move the cursor or change the terminal), line ends as the screen wants.
std::string ShownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n')
      shown += "\r\n";
    else if (u >= 0x20 && u != 0x7f)
      shown += c;
  }
  return shown;
}

bool IsPasswordPrompt(const std::string& prompt) {
  std::string lower;
  for (const char c : prompt) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("password") != std::string::npos;
}

void SendRequest(SshContext& context, const std::string& user) {
  SshPacketLayer& layer = *context.packet;
  BeginAuthRequest(context, user, "keyboard-interactive");
  SshBuffer& out = layer.Outgoing();
  out.PutString("");  // language
  out.PutString("");  // submethods
  layer.SendPacket();
  layer.FlushOutput();
}

}  // namespace

void AuthKeyboardInteractive(SshContext& context, const std::string& user) {
  SshPacketLayer& layer = *context.packet;
  bool passwordUsed = false;
  int reply = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SendRequest(context, user);
    for (int round = 0;; ++round) {
      reply = ReadAuthReply(context);
      if (reply == kSsh2MsgUserauthSuccess) return;
      if (reply != kSsh2MsgUserauthInfoRequest || round >= kMaxRounds) break;
      SshBuffer& in = layer.Incoming();
      const std::string name = ShownText(in.GetStringView());
      const std::string instruction = ShownText(in.GetStringView());
      in.GetStringView();  // language
      const uint32_t count = in.GetUint32();
      if (count > kMaxPrompts) layer.DisconnectWithError("Packet integrity error.");
      struct Prompt {
        std::string text;
        bool echo;
      };
      std::vector<Prompt> prompts;
      for (uint32_t i = 0; i < count; ++i) {
        Prompt p;
        p.text = ShownText(in.GetStringView());
        p.echo = in.GetByte() != 0;
        prompts.push_back(std::move(p));
      }
      std::vector<SshSecret> answers(prompts.size());
      std::string heading;
      // A new attempt follows a refusal: the user is told before the questions.
      if (attempt > 0 && round == 0) heading += std::string(MSG(SSH_PASSWORD_REFUSED)) + "\r\n";
      if (!name.empty()) heading += name + "\r\n";
      if (!instruction.empty()) heading += instruction + (instruction.ends_with("\r\n") ? "" : "\r\n");
      for (size_t i = 0; i < prompts.size(); ++i) {
        // A configured password answers the one "Password:" question once.
        if (prompts.size() == 1 && !prompts[i].echo && !passwordUsed && !context.settings.password.Empty() &&
            IsPasswordPrompt(prompts[i].text)) {
          answers[i].Assign(context.settings.password.Text());
          passwordUsed = true;
          continue;
        }
        const std::string prompt = (i == 0 ? heading : std::string()) + prompts[i].text;
        if (!context.hooks.askSecret(context, nullptr, prompt, answers[i], 256, prompts[i].echo))
          RAISE_MSG(SSH_NO_ONE_TO_ASK, (user + "@" + context.settings.host).c_str());
      }
      layer.BeginPacket(kSsh2MsgUserauthInfoResponse);
      SshBuffer& out = layer.Outgoing();
      out.PutUint32(static_cast<uint32_t>(answers.size()));
      for (const SshSecret& a : answers) out.PutString(a.Text());
      layer.SendPacket();
      layer.FlushOutput();
      layer.WipeOutgoing();
    }
    if (reply != kSsh2MsgUserauthFailure) break;
  }
  RaiseAccessDenied(context, reply);
}

}  // namespace talvine
