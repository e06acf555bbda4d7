#include "shell/LogView.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// A drag of the window's corner resizes it many times a second.
constexpr int kResizeRestMs = 100;

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  relayout_.setSingleShot(true);
  relayout_.setInterval(kResizeRestMs);
  connect(&relayout_, &QTimer::timeout, this, &LogView::LayOutEveryLine);
}

void LogView::AppendLine(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (hasLines_) cursor.insertBlock();
  cursor.insertText(text);
  hasLines_ = true;
  ShowNewestLine();
}

void LogView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  ShowNewestLine();
  if (event->oldSize().width() != event->size().width()) relayout_.start();
}

void LogView::LayOutEveryLine() {
  // A new width wraps every line anew, but the lines are laid out only as they are drawn, so
  // the scroll range counts most of them at their old height and the newest line cannot be
  // scrolled to: lay them all out and have the range taken again.
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);
  }
  QResizeEvent sameSize(viewport()->size(), viewport()->size());
  QPlainTextEdit::resizeEvent(&sameSize);
  ShowNewestLine();
}

void LogView::ShowNewestLine() {
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  setTextCursor(end);
  // As far down as it goes first: a log that grew would otherwise keep its old top line and
  // leave blank space below the newest.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  ensureCursorVisible();
}
