// The worked example of a new control class (forms/win32/Forms.h and the README point here): a
// control class of its own, added to the form library from outside it, is its own code block and
// one registration line. A drawn control derives from Control, reads its own properties in
// ReadProperty (passing the others on) and paints itself in Draw; a windowed one derives from
// WinControl and makes its window in CreateHandle (forms/win32/controls/ holds the library's own).
// Built from a description like the library's own, painted by its form, its properties read by
// itself and the ones it does not know reported by name.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DescriptionReader.h"
#include "Forms.h"
#include "GuiTest.h"
#include "Internal.h"

using namespace forms;

namespace {

// ---- the example class: a level gauge, its left part filled up to the level --------------------

class Gauge : public Control {  // TGauge
 public:
  int Level() const { return level_; }

  bool ReadProperty(detail::PropertyReader& r) override {
    if (r.Is("Level")) return r.Int(level_, 0, 100);
    if (r.Is("FillColor")) return r.ColorValue(fill_);
    return Control::ReadProperty(r);
  }

 protected:
  void Draw(detail::Canvas& canvas) const override {
    canvas.Fill({left_, top_, left_ + width_ * level_ / 100, top_ + height_}, ResolveColor(fill_));
  }

 private:
  int level_ = 50;
  Color fill_ = 0x0000FF;  // red
};

const bool kGaugeRegistered = (RegisterComponentClass<Gauge>("TGauge"), true);

// ---- the test ---------------------------------------------------------------------------------

class GaugeForm : public Form {
 public:
  Gauge* gauge1 = nullptr;
  std::vector<PublishedMethod> PublishedMethods() override { return {}; }
  std::vector<PublishedField> PublishedFields() override { return {Field("gauge1", gauge1)}; }
};

ObjectDesc Parse(const std::string& text) {
  ObjectDesc root;
  DescriptionError error;
  EXPECT_TRUE(ParseDescription(text, root, error)) << DescribeError(error);
  return root;
}

const std::string kHead =
    "object Form1: TGaugeForm\n  ClientWidth = 120\n  ClientHeight = 40\n  Color = clWhite\n"
    "  object gauge1: TGauge\n    Left = 10\n    Top = 5\n    Width = 100\n    Height = 20\n";

TEST(ControlClass, ARegisteredClassIsBuiltWithItsOwnPropertiesAndPaintedByItsForm) {
  ASSERT_TRUE(kGaugeRegistered);
  TheApplication().Initialize();
  GaugeForm form;
  DescriptionError error;
  ASSERT_TRUE(form.CreateFromDescription(
      Parse(kHead + "    Level = 40\n    FillColor = clBlue\n  end\nend\n"), error))
      << DescribeError(error);
  ASSERT_NE(form.gauge1, nullptr);
  EXPECT_EQ(form.gauge1->Level(), 40);
  EXPECT_EQ(form.gauge1->Left(), 10);  // read by the class it derives from
  EXPECT_EQ(form.gauge1->Width(), 100);
  const gui_test::Snapshot painted(form.Handle());
  EXPECT_EQ(painted.At(11, 10), 0x0000FFu);  // in the filled part: blue
  EXPECT_EQ(painted.At(60, 10), 0xFFFFFFu);  // past the level
}

TEST(ControlClass, WhatTheClassDoesNotKnowIsAnErrorNamingIt) {
  TheApplication().Initialize();
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {kHead + "    Speed = 3\n  end\nend\n", "unknown property 'Speed' of gauge1 (TGauge)"},
      {kHead + "    Level = 101\n  end\nend\n",
       "Level of gauge1 (TGauge): 101 is out of range 0..100"},
      {kHead + "  end\n  object dial: TDial\n  end\nend\n", "unknown class 'TDial'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    GaugeForm form;
    DescriptionError error;
    EXPECT_FALSE(form.CreateFromDescription(Parse(c.text), error));
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(form.Handle(), nullptr);
  }
}

}  // namespace
