// tarvik.exe's embedded resources, read the way Windows reads them (run under
// Wine): the version that Explorer's Properties and "wmic datafile" show, and
// the application manifest the loader applies. The version must be the one
// --version prints, the copyright the release's year.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version.h"

namespace {

// The built tarvik.exe, named by ctest.
std::wstring Exe() {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"TARVIK_EXE", buf, 32768);
  EXPECT_GT(n, 0u) << "TARVIK_EXE is not set; run through ctest";
  return std::wstring(buf, n);
}

std::wstring Widen(const char* text) {
  std::wstring out;
  for (; *text; ++text) out.push_back(static_cast<wchar_t>(*text));
  return out;
}

class VersionInfo {
 public:
  explicit VersionInfo(const std::wstring& exe) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data_.data())) data_.clear();
  }

  bool ok() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* Fixed() {
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &p, &len) ||
        len < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }

  // A string of the Russian, UTF-16 block.
  std::wstring String(const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &p, &len) || len == 0)
      return L"";
    std::wstring value(static_cast<const wchar_t*>(p), len);
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }

 private:
  std::vector<char> data_;
};

TEST(ExeResources, VersionIsTheOneVersionPrints) {
  VersionInfo info(Exe());
  ASSERT_TRUE(info.ok()) << "no version resource";
  const VS_FIXEDFILEINFO* fixed = info.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(
      fixed->dwFileVersionMS,
      static_cast<DWORD>(MAKELONG(TARVIK_VERSION_MINOR, TARVIK_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS,
            static_cast<DWORD>(MAKELONG(0, TARVIK_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(info.String(L"FileVersion"), Widen(TARVIK_VERSION));
  EXPECT_EQ(info.String(L"ProductVersion"), Widen(TARVIK_VERSION));
  EXPECT_EQ(info.String(L"ProductName"), L"tarvik");
  EXPECT_EQ(info.String(L"OriginalFilename"), L"tarvik.exe");
  EXPECT_EQ(info.String(L"CompanyName"), L"tarvik");
  EXPECT_EQ(info.String(L"LegalCopyright"),
            L"\u00A9 " + Widen(TARVIK_RELEASE_YEAR) + L" tarvik");
  // The description is Russian and arrives as such, not as mojibake.
  std::wstring description = info.String(L"FileDescription");
  EXPECT_NE(description.find(L"резервные копии"), std::wstring::npos);
}

TEST(ExeResources, ManifestAsksForLongPathsAndNoElevation) {
  HMODULE exe =
      LoadLibraryExW(Exe().c_str(), nullptr,
                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  HRSRC res = FindResourceW(exe, MAKEINTRESOURCEW(1),
                            MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr) << "no application manifest";
  HGLOBAL loaded = LoadResource(exe, res);
  ASSERT_NE(loaded, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(exe, res));
  FreeLibrary(exe);

  EXPECT_NE(manifest.find(
                "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                "WindowsSettings\">true</longPathAware>"),
            std::string::npos);
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""),
            std::string::npos);
  // Windows 10 and later, Windows Server 2016 and later.
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
            std::string::npos);
}

}  // namespace
