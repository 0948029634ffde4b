# Every outside library, as one imported target named dep::<name>, so module files stay short.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.81 REQUIRED COMPONENTS url)
add_library(dep::boost INTERFACE IMPORTED)
target_link_libraries(dep::boost INTERFACE Boost::headers)
target_compile_definitions(dep::boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(dep::boost_url INTERFACE IMPORTED)
target_link_libraries(dep::boost_url INTERFACE Boost::url)

find_package(CURL REQUIRED)
add_library(dep::curl INTERFACE IMPORTED)
target_link_libraries(dep::curl INTERFACE CURL::libcurl)

find_package(nlohmann_json 3.11 REQUIRED)
add_library(dep::json INTERFACE IMPORTED)
target_link_libraries(dep::json INTERFACE nlohmann_json::nlohmann_json)

find_package(SQLite3 REQUIRED)
add_library(dep::sqlite INTERFACE IMPORTED)
target_link_libraries(dep::sqlite INTERFACE SQLite::SQLite3)

find_package(OpenSSL REQUIRED)
add_library(dep::openssl INTERFACE IMPORTED)
target_link_libraries(dep::openssl INTERFACE OpenSSL::Crypto OpenSSL::SSL)

find_package(ICU REQUIRED COMPONENTS uc i18n data)
add_library(dep::icu INTERFACE IMPORTED)
target_link_libraries(dep::icu INTERFACE ICU::uc ICU::i18n ICU::data)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
add_library(dep::fmt INTERFACE IMPORTED)
target_link_libraries(dep::fmt INTERFACE fmt::fmt)
add_library(dep::spdlog INTERFACE IMPORTED)
target_link_libraries(dep::spdlog INTERFACE spdlog::spdlog)

foreach(pair "opus;opus" "ogg;ogg" "soxr;soxr" "re2;re2" "sodium;libsodium" "uuid;uuid"
             "archive;libarchive" "brotlienc;libbrotlienc" "brotlidec;libbrotlidec" "secret;libsecret-1")
  list(GET pair 0 name)
  list(GET pair 1 module)
  pkg_check_modules(PC_${name} REQUIRED IMPORTED_TARGET ${module})
  add_library(dep::${name} INTERFACE IMPORTED)
  target_link_libraries(dep::${name} INTERFACE PkgConfig::PC_${name})
endforeach()

if(MOVREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MOVREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
