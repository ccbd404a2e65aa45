// The recorder started as main.cpp starts it, on the headless backend, with
// its executable in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "forms.h"
#include "headless.h"
#include "startup.h"

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/msv-app-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        hl.Exe = dir + "/mevascreenvideo";
        vcl::SetBackend(&hl);
        app = StartProgram();
        Form1->Show();
        win = hl.FindWindow("Meva Screen Video 1.0");
        ASSERT_NE(win, nullptr);
    }

    void TearDown() override {
        app.reset();
        vcl::SetBackend(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    bool Move(int x, int y) { return hl.MoveTo(win, x, y); }
    // A point reached over the background from a spot where no face lies.
    void Approach(int x, int y) {
        Move(240, 110);
        Move(x, y);
    }
    bool Click(int x, int y) { return hl.Click(win, x, y); }

    // Names of the visible faces, Image2 to Image16, in that order.
    std::string Faces() const {
        vcl::TImage* faces[] = {Form1->Image2,  Form1->Image3,  Form1->Image4,  Form1->Image5,  Form1->Image6,
                                Form1->Image7,  Form1->Image8,  Form1->Image9,  Form1->Image10, Form1->Image11,
                                Form1->Image12, Form1->Image13, Form1->Image14, Form1->Image15, Form1->Image16};
        std::string out;
        for (int i = 0; i < 15; ++i)
            if (faces[i]->Visible) out += (out.empty() ? "Image" : " Image") + std::to_string(i + 2);
        return out;
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : hl.Boxes) out.push_back(b.Text);
        return out;
    }

    static std::vector<unsigned char> ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Start codes 00 00 01 xx with the given xx (0x00 picture, 0xB3 sequence, 0xB8 group).
    static int CountStartCodes(const std::vector<unsigned char>& bytes, unsigned char code) {
        int n = 0;
        for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) ++n;
        return n;
    }

    std::string RecordingName() const { return dir + "/20240131235959123.mpg"; }

    // Shows the start face by hovering, then clicks it.
    void StartRecording() {
        Approach(60, 64);
        Click(60, 64);
    }
    // Hovers the recording face, which shows the stop face, then clicks it.
    void StopRecording() {
        Move(60, 64);
        Click(60, 64);
    }

    vcl::THeadlessBackend hl;
    std::unique_ptr<vcl::TApplication> app;
    vcl::THeadlessWindow* win = nullptr;
    std::string dir;
};
