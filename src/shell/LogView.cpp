#include "shell/LogView.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {}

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
  // A new width wraps every line anew, but the lines are laid out only as they are drawn, so
  // the scroll range just taken counts most of them at their old height: lay them all out
  // and take it again, or the newest line cannot be scrolled to.
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);
  }
  QResizeEvent sameSize(event->size(), event->size());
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
