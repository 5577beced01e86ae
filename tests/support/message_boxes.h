#pragma once
// Watches the modal message boxes that code under test shows on this thread,
// records each one and answers it, with OK unless told otherwise, with no
// seam in the program.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

enum class BoxIcon { None, Error, Warning, Information, Question };

struct MessageBoxRecord {
  std::string caption;
  std::string text;
  BoxIcon icon = BoxIcon::None;
  // The log that a failure's box names on its last line, which is not in text.
  std::string log = {};

  bool operator==(const MessageBoxRecord& other) const {
    return caption == other.caption && text == other.text && icon == other.icon;
  }
};

std::ostream& operator<<(std::ostream& out, const MessageBoxRecord& box);

class MessageBoxObserver {
 public:
  // whileOpen runs once for every box, while it is still open, before it is answered.
  explicit MessageBoxObserver(std::function<void(const MessageBoxRecord&)> whileOpen = {});
  ~MessageBoxObserver();
  MessageBoxObserver(const MessageBoxObserver&) = delete;
  MessageBoxObserver& operator=(const MessageBoxObserver&) = delete;

  const std::vector<MessageBoxRecord>& boxes() const { return seen; }
  void clear() { seen.clear(); }

  // While whileOpen runs: the box it runs for (an HWND); null otherwise.
  void* openBox() const { return open; }
  // Called from whileOpen: the box is answered with this button, not OK;
  // 0 leaves it open, for the program to close.
  void answerWith(int button) { answer = button; }

 private:
  friend struct MessageBoxHook;
  std::vector<MessageBoxRecord> seen;
  std::function<void(const MessageBoxRecord&)> whileOpen;
  void* hook = nullptr;
  void* open = nullptr;
  int answer = 0;
};
