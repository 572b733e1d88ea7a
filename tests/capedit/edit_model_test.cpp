// Random edit sequences applied through the exports and to a plain list of frames; after each
// sequence the saved library must hold exactly the list (order, sizes, JPEG bytes, time stamps)
// and pass the checker that `captool verify` runs.
#include <gtest/gtest.h>

#include <random>

#include "edit_fixtures.h"
#include "win.h"

using namespace edit_test;
using caplib_test::Frame;

namespace {

constexpr int kSequences = 150;
constexpr int kOperationsPerSequence = 40;
constexpr int kPictures = 6;

class EditModel : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    for (int k = 0; k < kPictures; ++k) {
      Bytes bmp = SmallBmp(8 + 8 * k, 8 + 4 * k, 100 + k);
      paths_.push_back(WriteBmp(bmp));
      jpegs_.push_back(JpegOfBmp(bmp));
      ASSERT_FALSE(jpegs_.back().empty());
    }
  }
  std::vector<std::string> paths_;
  std::vector<Bytes> jpegs_;
};

// Uniform in [lo, hi].
int32_t Pick(std::mt19937 &rng, int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }

TEST_F(EditModel, RandomSequencesMatchAPlainListOfFrames) {
  std::mt19937 rng(20240703);
  int operations = 0;
  for (int seq = 0; seq < kSequences; ++seq) {
    SCOPED_TRACE(testing::Message() << "sequence " << seq);
    auto frames = caplib_test::SomeFrames(static_cast<uint32_t>(Pick(rng, 0, 8)), 50 + 10 * seq, seq + 1);
    std::vector<ModelFrame> model;
    for (const Frame &f : frames) model.push_back(ModelFrame{NulPadded(f.stamp), f.jpeg});
    ASSERT_EQ(0, OpenFrames(frames));
    for (int op = 0; op < kOperationsPerSequence; ++op, ++operations) {
      const int32_t count = static_cast<int32_t>(model.size());
      ASSERT_EQ(count, CapEditGetInf());
      const int kind = Pick(rng, 0, 19);
      const int picture = Pick(rng, 0, kPictures - 1);
      // Positions a little outside the valid range now and then, which must be refused.
      const int32_t position = Pick(rng, 0, count + 1);
      const bool valid = position >= 1 && position <= count;
      if (kind < 6) {  // insert before (0) or after (any other mode)
        static const int32_t kAfterModes[] = {1, 2, 7, -1, 1000};
        const int32_t mode = kind < 3 ? 0 : kAfterModes[Pick(rng, 0, 4)];
        ASSERT_EQ(valid ? 0 : 1, CapEditAddJpgRec(position, paths_[picture].c_str(), mode));
        if (valid) {
          size_t at = static_cast<size_t>(mode == 0 ? position - 1 : position);
          model.insert(model.begin() + at, ModelFrame{std::string(20, ' '), jpegs_[picture]});
        }
      } else if (kind < 9) {
        ASSERT_EQ(valid ? 0 : 1, CapEditSetJpgRec(position, paths_[picture].c_str()));
        if (valid) model[position - 1].jpeg = jpegs_[picture];
      } else if (kind < 14) {
        ASSERT_EQ(valid ? 0 : 1, CapEditDelJpgRec(position));
        if (valid) model.erase(model.begin() + (position - 1));
      } else if (kind < 18) {
        std::string text(static_cast<size_t>(Pick(rng, 0, 24)), 'x');
        for (char &c : text) c = static_cast<char>(Pick(rng, '0', 'z'));
        ASSERT_EQ(valid ? 0 : 1, CapEditSetDateInf(position, text.c_str()));
        if (valid) model[position - 1].stamp = BlankPadded(text);
      } else if (kind == 18) {
        ASSERT_EQ(0, CapEditAddJpgRec(position, paths_[picture].c_str(), 3));
        model.assign(1, ModelFrame{std::string(20, ' '), jpegs_[picture]});
      } else if (valid) {
        ASSERT_EQ(0, CapEditBmpDsp(position, nullptr));
        EXPECT_EQ(model[position - 1].jpeg, test_support::read_file(EditFolder() + "CapEditBmpDsp.jpg"));
      }
    }
    Bytes saved = Save();
    EXPECT_TRUE(caplib_test::Verifies(saved));
    auto got = FramesOf(saved);
    ASSERT_EQ(model.size(), got.size());
    for (size_t k = 0; k < model.size(); ++k) {
      EXPECT_EQ(model[k].stamp, got[k].stamp) << k;
      EXPECT_EQ(model[k].jpeg, got[k].jpeg) << k;
    }
    CapEditClose();
  }
  RecordProperty("operations", operations);
  EXPECT_EQ(kSequences * kOperationsPerSequence, operations);
}

}  // namespace
