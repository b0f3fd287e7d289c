// The translation unit the precompiled headers of the test and benchmark programs
// (zivo_test_pch, zivo_bench_pch) are built with; its own object is not linked anywhere.
