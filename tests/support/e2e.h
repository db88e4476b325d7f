// What the end-to-end tests share, under the short names they use: runs of
// the programs and the checks of their ends, files, record files, rec2col's
// columns and the console texts.
#pragma once

#include "support/columns.h"
#include "support/console_texts.h"
#include "support/exponent_reference.h"
#include "support/files.h"
#include "support/process.h"
#include "support/record_files.h"

using test_support::bfield_file;
using test_support::BFieldPoint;
using test_support::e15_5;
using test_support::expect_abort;
using test_support::expect_normal_end;
using test_support::expect_report;
using test_support::file_exists;
using test_support::finish_at_its_end;
using test_support::in_folder;
using test_support::kDone;
using test_support::kRetry;
using test_support::kWorking;
using test_support::le_double;
using test_support::le_int32;
using test_support::names_in;
using test_support::read_file;
using test_support::record;
using test_support::RunningProgram;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempDir;
using test_support::TrajectoryPoint;
using test_support::with_operands;
using test_support::write_file;
