/*
 * Runs the client's dialogs with no display. Each HeadlessDialog keeps its controls' texts, combo
 * items, checks and end result in maps, and writes its labelled fields to out, so a reader of that
 * stream can follow the window. HeadlessLayer owns the modeless windows, queues posted messages
 * and drives them from WaitMessage, which delivers at most one message per call. It takes queued
 * messages first, then a posted quit, then a close request, the single timer or a readable watched
 * socket. A modal dialog runs to its end at once, with OK pressed for it.
 */
#include "platform/ui/headless/ui_headless.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

namespace platform::ui {
namespace {

// Uses the steady clock, so changes to the wall clock do not move the timer's deadline.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

HeadlessDialog::HeadlessDialog(int resource, DialogProc proc, std::FILE* out,
                               const DialogTemplate* dialogTemplate)
    : resource_(resource), proc_(std::move(proc)), out_(out) {
  // Without a template the dialog starts with no texts and has no printed fields.
  if (dialogTemplate == nullptr) return;
  // The controls start with their template texts; a printed field takes the label before it.
  const ControlTemplate* label = nullptr;
  // An unnamed static control (id 0) is a label. The next static control with an id becomes a
  // printed field under that label, and the label is used up. Non-static controls in between leave
  // the label pending. Example: label "Rate:", edit 12, static 13 gives field 13 labelled "Rate:".
  for (const ControlTemplate& c : dialogTemplate->controls) {
    if (c.id != 0) texts_[c.id] = c.text;
    if (c.kind != ControlKind::kStatic) continue;
    if (c.id == 0) {
      label = &c;
    } else if (dialogTemplate->printsFields && label != nullptr) {
      labels_[c.id] = label->text;
      printed_.push_back(c.id);
      label = nullptr;
    }
  }
}

void HeadlessDialog::PrintFields() const {
  if (out_ == nullptr || printed_.empty()) return;
  // Prints the fields in template order, each as one "label text" line with its current text.
  for (int id : printed_) std::fprintf(out_, "%s %s\n", labels_.at(id).c_str(), Text(id).c_str());
  std::fflush(out_);
}

void HeadlessDialog::SetText(int control, const std::string& text) {
  auto& current = texts_[control];
  // Only changes are printed, so setting the same text twice writes one line.
  if (current == text) return;
  current = text;
  const auto label = labels_.find(control);
  if (label != labels_.end() && out_ != nullptr) {
    std::fprintf(out_, "%s %s\n", label->second.c_str(), text.c_str());
    std::fflush(out_);
  }
}

std::string HeadlessDialog::Text(int control) const {
  const auto it = texts_.find(control);
  return it == texts_.end() ? std::string() : it->second;
}

void HeadlessDialog::AddComboItem(int control, const std::string& text, std::intptr_t data) {
  combos_[control].items.emplace_back(text, data);
}

int HeadlessDialog::ComboCount(int control) const {
  const auto it = combos_.find(control);
  return it == combos_.end() ? 0 : static_cast<int>(it->second.items.size());
}

void HeadlessDialog::SelectComboItem(int control, int index) {
  auto& combo = combos_[control];
  // An index outside the items clears the selection rather than keeping the old one.
  combo.selection = index >= 0 && index < static_cast<int>(combo.items.size()) ? index : -1;
}

int HeadlessDialog::ComboSelection(int control) const {
  const auto it = combos_.find(control);
  return it == combos_.end() ? -1 : it->second.selection;
}

std::intptr_t HeadlessDialog::ComboItemData(int control, int index) const {
  const auto it = combos_.find(control);
  // Gives -1 for an unknown combo or an index out of range.
  if (it == combos_.end() || index < 0 || index >= static_cast<int>(it->second.items.size()))
    return -1;
  return it->second.items[static_cast<size_t>(index)].second;
}

void HeadlessDialog::SetChecked(int control, bool checked) {
  checks_[control] = checked;
}

bool HeadlessDialog::IsChecked(int control) const {
  const auto it = checks_.find(control);
  return it != checks_.end() && it->second;
}

void HeadlessDialog::End(int result) {
  ended_ = true;
  result_ = result;
}

HeadlessLayer::HeadlessLayer(const Resources& resources, std::FILE* out, std::FILE* err)
    : resources_(resources), out_(out), err_(err) {}

HeadlessLayer::~HeadlessLayer() = default;

Dialog* HeadlessLayer::CreateModeless(int resource, DialogProc proc) {
  windows_.push_back(std::make_unique<HeadlessDialog>(resource, std::move(proc), out_,
                                                      resources_.Dialog(resource)));
  HeadlessDialog* window = windows_.back().get();
  // The procedure sees kInit before the caller gets the window, so it can fill the controls first.
  // Those texts are not printed until the window is first shown.
  window->Deliver({Event::kInit});
  return window;
}

void HeadlessLayer::ShowWindow(Dialog* window, Show how) {
  auto* w = static_cast<HeadlessDialog*>(window);
  // Only normal and restored windows count as visible. A minimised window does not, though its
  // first minimise still prints the fields.
  w->visible = how == Show::kNormal || how == Show::kRestore;
  // Until now only changes would have been printed: a reader starting here learns the state.
  if (how != Show::kHidden && !std::exchange(w->everShown, true)) w->PrintFields();
  // A minimised window tells its procedure, as a desktop would.
  if (how == Show::kMinimized) w->Deliver({Event::kMinimized});
}

void HeadlessLayer::DestroyWindow(Dialog* window) {
  auto* w = static_cast<HeadlessDialog*>(window);
  const auto it =
      std::find_if(windows_.begin(), windows_.end(), [w](const auto& p) { return p.get() == w; });
  if (it == windows_.end()) return;
  // kDestroy arrives while the window is still owned and listed. Then the timer and any queued
  // messages for it are dropped, so nothing is later delivered to the deleted window.
  w->Deliver({Event::kDestroy});
  if (timerWindow_ == w) timerWindow_ = nullptr;
  std::erase_if(queue_, [w](const auto& entry) { return entry.first == w; });
  windows_.erase(it);
}

int HeadlessLayer::RunModal(int resource, Dialog*, DialogProc proc) {
  modalsRun.push_back(resource);
  // The dialog gets no output stream, so a modal dialog's fields are never printed.
  HeadlessDialog dialog(resource, std::move(proc), nullptr, resources_.Dialog(resource));
  dialog.Deliver({Event::kInit});
  // Nobody is there to choose: the default button is pressed.
  if (!dialog.ended()) dialog.Deliver({Event::kCommand, kIdOk});
  // A procedure that ignored the OK command still yields kIdOk.
  return dialog.ended() ? dialog.result() : kIdOk;
}

void HeadlessLayer::MessageBox(Dialog*, const std::string& text) {
  if (err_ == nullptr) return;
  std::fprintf(err_, "Kestrune: %s\n", text.c_str());
  std::fflush(err_);
}

bool HeadlessLayer::AddTrayIcon(Dialog*, int icon, const std::string& tip) {
  trayIcon = icon;
  trayTip = tip;
  return true;
}

bool HeadlessLayer::SetTrayIcon(Dialog*, int icon) {
  // Icon 0 means there is no tray icon, so changing the icon or tip before one was added fails.
  if (trayIcon == 0) return false;
  trayIcon = icon;
  return true;
}

bool HeadlessLayer::SetTrayTip(Dialog*, const std::string& tip) {
  if (trayIcon == 0) return false;
  trayTip = tip;
  return true;
}

bool HeadlessLayer::DeleteTrayIcon(Dialog*) {
  const bool had = trayIcon != 0;
  trayIcon = 0;
  return had;
}

void HeadlessLayer::StartTimer(Dialog* window, int periodMs) {
  timerWindow_ = static_cast<HeadlessDialog*>(window);
  // Periods below 1 ms are clamped to 1. There is one timer, so a new call moves it to this window
  // and restarts its count.
  timerPeriodMs_ = std::max(periodMs, 1);
  nextTimerMs_ = NowMs() + timerPeriodMs_;
}

void HeadlessLayer::WatchSocket(int socket) {
  if (socket >= 0 && std::find(sockets_.begin(), sockets_.end(), socket) == sockets_.end())
    sockets_.push_back(socket);
}

void HeadlessLayer::UnwatchSocket(int socket) {
  std::erase(sockets_, socket);
}

bool HeadlessLayer::WaitMessage(int& quitCode) {
  for (;;) {
    // Posted messages come before the quit, so a quit waits until the queue is drained.
    if (!queue_.empty()) {
      auto [window, message] = queue_.front();
      queue_.pop_front();
      window->Deliver(message);
      return true;
    }
    if (quitPosted_) {
      quitPosted_ = false;
      quitCode = quitCode_;
      return false;
    }

    std::vector<pollfd> fds;
    fds.push_back({closeSignals_.fd(), POLLIN, 0});
    for (int s : sockets_) fds.push_back({s, POLLIN, 0});
    int timeout = -1;
    // With no timer, poll waits without limit. A due or overdue timer gives a timeout of 0, so
    // poll returns at once.
    if (timerWindow_ != nullptr) timeout = static_cast<int>(std::max(0LL, nextTimerMs_ - NowMs()));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    // EINTR falls through to the checks below, and the loop then polls again.
    if (ready < 0 && errno != EINTR)
      return Fail(quitCode, std::string("poll: ") + std::strerror(errno));
    // A watched socket that was closed would be reported at once forever and the loop could only
    // spin: that is a failure of the program, not a message. (A pending socket error is a message:
    // the caller's receive takes it and clears it.)
    for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
      if ((fds[i].revents & POLLNVAL) != 0)
        return Fail(quitCode, "socket " + std::to_string(fds[i].fd) + " was closed while watched");
    }

    if (closeSignals_.Take()) {
      // The close goes to the first window still open: the status window.
      if (!windows_.empty()) Post(windows_.front().get(), {Event::kClose});
      // Loops back so the posted close is delivered from the queue on the next pass.
      continue;
    }
    if (timerWindow_ != nullptr && NowMs() >= nextTimerMs_) {
      // The next deadline counts from now, not from the missed one. With a 250 ms period firing at
      // 1003 ms, the next is at 1253 ms, so late ticks are not made up.
      nextTimerMs_ = NowMs() + timerPeriodMs_;
      timerWindow_->Deliver({Event::kTimer});
      return true;
    }
    // When the timer and a socket are both ready, the timer wins. The socket stays readable, so
    // poll reports it again on a later call.
    if (ready > 0) return true;  // a socket is readable: the caller serves it
  }
}

// Returns false like a quit does; the caller tells them apart by quitCode being kLoopFailed.
bool HeadlessLayer::Fail(int& quitCode, const std::string& why) {
  if (err_ != nullptr) {
    std::fprintf(err_, "Kestrune: the message loop failed: %s\n", why.c_str());
    std::fflush(err_);
  }
  quitCode = kLoopFailed;
  return false;
}

void HeadlessLayer::PostQuit(int code) {
  // A second call before the quit is taken replaces the code.
  quitPosted_ = true;
  quitCode_ = code;
}

void HeadlessLayer::Post(Dialog* window, const Message& message) {
  // WaitMessage delivers these one per call, first posted first.
  queue_.emplace_back(static_cast<HeadlessDialog*>(window), message);
}

std::unique_ptr<WindowLayer> MakeHeadlessLayer(const Resources& resources, std::FILE* out,
                                               std::FILE* err) {
  return std::make_unique<HeadlessLayer>(resources, out, err);
}

}  // namespace platform::ui
