#pragma once

#include <QString>
#include <vector>

// Column letters "A" to "CV" of the first hundred columns.
constexpr int ColumnCount = 100;

// The letters of column number (1 to 100).
QString ColumnName(int number);
// The column number whose letters equal letters exactly, or 0.
int ColumnNumber(const QString& letters);

// A parsed field column list: a column number per item, every item.
// 1..100: a column; 0: no letter group of the table; -1: conversion failed.
struct TFieldColumns
{
    std::vector<int> Columns;
    int Count = 0;   // Columns.size()
};

// Fills record from a field column list such as "A,C", every item of it.
void ParseFieldColumns(TFieldColumns& record, const QString& list);
