// The GL driver's disk shader cache: off unless the user chose how it runs, through any of the
// driver's variables for it.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/outside_programs.h"
#include "host/shell/driver_shader_cache.h"
#include "support/qv_test.h"

TEST(DriverShaderCacheTest, TheUsersChoiceIsAnyOfTheDriversCacheVariablesSetToSomething) {
  struct Case {
    std::vector<const char*> environment;
    bool chosen;
  };
  const Case cases[] = {
      {{}, false},
      {{"HOME=/home/op", "LIBGL_ALWAYS_SOFTWARE=1", "MESA_DEBUG=1"}, false},
      {{"MESA_SHADER_CACHE_DISABLE="}, false},  // set to nothing: no choice
      {{"MESA_SHADER_CACHE_DIR"}, false},       // no value at all
      {{"MESA_SHADER_CACHE_DISABLE=false"}, true},
      {{"MESA_SHADER_CACHE_DISABLE=true"}, true},
      {{"HOME=/home/op", "MESA_SHADER_CACHE_DIR=/srv/cache"}, true},
      {{"MESA_SHADER_CACHE_MAX_SIZE=4G"}, true},
      {{"MESA_GLSL_CACHE_DISABLE=0"}, true},
      {{"MESA_GLSL_CACHE_DIR=/srv/cache"}, true},
      {{"MESA_DISK_CACHE_SINGLE_FILE=1"}, true},
      {{"XMESA_SHADER_CACHE_DIR=/srv/cache"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> environment = c.environment;
    environment.push_back(nullptr);
    std::string shown;
    for (const char* e : c.environment) shown += std::string(e) + " ";
    EXPECT_EQ(host::UserChoseDriverShaderCache(environment.data()), c.chosen) << shown;
  }
}

// The cache kept off is the program's own business: a browser or file manager it opens gets the
// user's environment back, and a choice the user made reaches it unchanged.
TEST(DriverShaderCacheTest, ProgramsOpenedForTheUserGetTheirEnvironmentWithoutTheProgramsOwnSetting) {
  EXPECT_EXIT(
      {
        for (const char* name :
             {"MESA_SHADER_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DISABLE", "MESA_GLSL_CACHE_DIR",
              "MESA_SHADER_CACHE_MAX_SIZE", "MESA_DISK_CACHE_SINGLE_FILE", qv::kShaderCacheKeptOffMarker})
          ::unsetenv(name);
        ::setenv("HOME", "/home/op", 1);
        host::KeepDriverShaderCacheOffDisk();
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment other = qv::environmentForOtherPrograms(own);
        const bool ok = own.value("MESA_SHADER_CACHE_DISABLE") == "true" &&
                        !other.contains("MESA_SHADER_CACHE_DISABLE") &&
                        !other.contains(qv::kShaderCacheKeptOffMarker) && other.value("HOME") == "/home/op";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::unsetenv(qv::kShaderCacheKeptOffMarker);
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // the user's
        host::KeepDriverShaderCacheOffDisk();
        const QProcessEnvironment other = qv::environmentForOtherPrograms(QProcessEnvironment::systemEnvironment());
        std::exit(other.value("MESA_SHADER_CACHE_DISABLE") == "true" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
