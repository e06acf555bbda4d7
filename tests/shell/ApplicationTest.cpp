#include <gtest/gtest.h>

#include <QMessageBox>
#include <stdexcept>

#include "shell/Application.h"
#include "tests/shell/GuiTest.h"

namespace {

TEST(Application, AnExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
  struct Case {
    std::function<void()> handler;
    QString text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("Thread creation error"); }, "Thread creation error"},
      {[] { throw 42; }, ""},
  };
  for (const Case& c : cases) {
    bool boxShown = false;
    WhenModalShows([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      boxShown = true;
      EXPECT_EQ(box->windowTitle(), "Quorvane");
      EXPECT_EQ(box->text(), c.text);
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      box->accept();
    });
    RunGuarded(c.handler);
    EXPECT_TRUE(boxShown) << c.text.toStdString();
  }
}

}  // namespace
