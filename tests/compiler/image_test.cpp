/*
 * Checks how GetFileType maps file names to format codes, that ReadImage refuses an unknown type
 * while leaving the caller's image as it was, and that CreateImage gives a record with data only
 * for a nonzero width and height, with DestroyImage nulling the pointer.
 */
#include <gtest/gtest.h>

#include "compiler/codes.h"
#include "compiler/image.h"
#include "compiler/load.h"

namespace {

struct TypeCase {
  const char* name;
  int type;
};

class FileTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeTest, ByLastFourCharacters) {
  EXPECT_EQ(GetFileType(GetParam().name), GetParam().type) << GetParam().name;
}

// Matching ignores case and reads only the end of the whole path; a bare extension such as ".GIF"
// or ".JPEG", or an extension inside a folder name, gives kTypeUnknown.
INSTANTIATE_TEST_SUITE_P(
    Names, FileTypeTest,
    ::testing::Values(TypeCase{"CELL01.GIF", kTypeGIF}, TypeCase{"cell01.gif", kTypeGIF},
                      TypeCase{"C:\\ANIM\\CELL01.Gif", kTypeGIF}, TypeCase{"A.IPI", kTypeIPI},
                      TypeCase{"a.tga", kTypeTGA}, TypeCase{"a.Bmp", kTypeBMP}, TypeCase{"a.img", kTypeIMG},
                      TypeCase{"a.pcx", kTypePCX}, TypeCase{".GIF", kTypeUnknown}, TypeCase{"X.B", kTypeUnknown},
                      TypeCase{"", kTypeUnknown}, TypeCase{"PICTURE.JPEG", kTypeJPEG}, TypeCase{"a.Jpg", kTypeJPEG},
                      TypeCase{"a.jpeg", kTypeJPEG}, TypeCase{"A.PNG", kTypePNG}, TypeCase{".JPEG", kTypeUnknown},
                      TypeCase{"a.xjpeg", kTypeUnknown}, TypeCase{"a.webp", kTypeUnknown},
                      TypeCase{"ANIMFILE.ANM", kTypeUnknown}, TypeCase{"dir.gif/name", kTypeUnknown}));

// The folder does not exist, so kBadImageType shows the type was judged from the name alone; the
// unchanged size and data pointer show the image was not replaced.
TEST(ReadImageTest, UnknownTypeIsRefusedWithoutOpeningTheFile) {
  ImagePtr image = CreateImage(2, 2);
  ASSERT_TRUE(image);
  uint8_t* before = image->Data.get();
  EXPECT_EQ(ReadImage("/no/such/folder/PICTURE.WEBP", &image), code::kBadImageType);
  EXPECT_EQ(image->Width, 2);
  EXPECT_EQ(image->Height, 2);
  EXPECT_EQ(image->Data.get(), before);
}

TEST(CreateImageTest, TwoByTwoPlaceholderAndDestroy) {
  ImagePtr image = CreateImage(2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width, 2);
  EXPECT_EQ(image->Height, 2);
  EXPECT_NE(image->Data.get(), nullptr);
  DestroyImage(&image);
  EXPECT_EQ(image, nullptr);
}

TEST(CreateImageTest, ZeroSizeGivesNoRecord) {
  EXPECT_EQ(CreateImage(0, 200), nullptr);
  EXPECT_EQ(CreateImage(320, 0), nullptr);
}

}  // namespace
