# Message catalogue: the generator (a host tool) turns app/l10n/schema.json and the per-locale
# data files into the catalogue sources under ${CMAKE_BINARY_DIR}/generated/l10n_gen, which
# are compiled into app_core. A broken data file fails the build with the generator's message.

add_executable(qv_l10n_gen ${CMAKE_SOURCE_DIR}/tools/l10n_gen/l10n_gen.cpp)
target_link_libraries(qv_l10n_gen PRIVATE nlohmann_json::nlohmann_json ICU::uc ICU::i18n qv_warnings)
set_target_properties(qv_l10n_gen PROPERTIES AUTOMOC OFF)

set(QV_L10N_DIR ${CMAKE_SOURCE_DIR}/app/l10n)
set(QV_L10N_SCHEMA ${QV_L10N_DIR}/schema.json)
set(QV_L10N_GEN_DIR ${CMAKE_BINARY_DIR}/generated/l10n_gen)

# The locale tags decide the generated file names: read them from the schema at configure time
# (a changed schema reconfigures).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_L10N_SCHEMA})
file(READ ${QV_L10N_SCHEMA} qv_l10n_schema_text)
string(JSON qv_l10n_locale_count LENGTH "${qv_l10n_schema_text}" locales)
math(EXPR qv_l10n_last "${qv_l10n_locale_count} - 1")
set(QV_L10N_OUTPUTS
  ${QV_L10N_GEN_DIR}/app_localizations_accessors.inc
  ${QV_L10N_GEN_DIR}/app_localizations_accessors.cpp
  ${QV_L10N_GEN_DIR}/app_localizations_locales.h
  ${QV_L10N_GEN_DIR}/app_localizations_registry.cpp)
set(QV_L10N_DATA ${QV_L10N_SCHEMA})
set(QV_L10N_TABLES)
foreach(i RANGE ${qv_l10n_last})
  string(JSON tag GET "${qv_l10n_schema_text}" locales ${i} tag)
  list(APPEND QV_L10N_TABLES ${QV_L10N_GEN_DIR}/app_localizations_${tag}.cpp)
  list(APPEND QV_L10N_DATA ${QV_L10N_DIR}/locales/${tag}.json)
endforeach()

list(APPEND QV_L10N_OUTPUTS ${QV_L10N_TABLES})

add_custom_command(
  OUTPUT ${QV_L10N_OUTPUTS}
  COMMAND qv_l10n_gen --schema ${QV_L10N_SCHEMA} --locales ${QV_L10N_DIR}/locales
          --out ${CMAKE_BINARY_DIR}/generated --report
  DEPENDS qv_l10n_gen ${QV_L10N_DATA}
  COMMENT "Generating the message catalogue"
  VERBATIM)
add_custom_target(qv_l10n_generate DEPENDS ${QV_L10N_OUTPUTS})

set_source_files_properties(${QV_L10N_OUTPUTS} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
# The locale tables are plain constant data: the shared precompiled header would only slow them.
set_source_files_properties(${QV_L10N_TABLES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
target_sources(app_core PRIVATE ${QV_L10N_OUTPUTS})
add_dependencies(app_core qv_l10n_generate)
