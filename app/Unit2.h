// The About box: program name, maker, messenger contact and e-mail.
#pragma once

#include "forms.h"

class TForm2 : public vcl::TForm {
public:
    explicit TForm2(vcl::TComponent* AOwner);
    ~TForm2() override;

    vcl::TPanel* Panel4;
    vcl::TImage* Image2;
    vcl::TLabel* Label10;
    vcl::TLabel* Label12;
    vcl::TLabel* Label13;
    vcl::TLabel* Label14;

    void Label13Click(vcl::TObject* Sender);
};

extern TForm2* Form2;
