# Every third-party package the project uses, found once here so modules only link imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Gui Widgets Svg Pdf PdfWidgets Test)
# automoc is switched on per library by vb_add_library, only where a meta-object is declared.

find_package(Protobuf REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)

find_library(STEMMER_LIBRARY stemmer REQUIRED)
find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
add_library(vb_ext_stemmer INTERFACE)
target_link_libraries(vb_ext_stemmer INTERFACE ${STEMMER_LIBRARY})
target_include_directories(vb_ext_stemmer INTERFACE ${STEMMER_INCLUDE_DIR})

# faiss needs OpenMP found first.
find_package(OpenMP REQUIRED)
find_package(faiss REQUIRED)

set(Python3_ROOT_DIR /usr)
find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Embed)

find_package(Qt6Keychain REQUIRED)

if(VB_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VB_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
