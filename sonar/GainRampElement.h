#pragma once
// Gain ramps keyed for the recording side, and their owning list.
#include "data/Serializable.h"
#include "settings/GainRampSettings.h"

class CGainRampElement : public ISerializable {
public:
    CGainRampElement();
    CGainRampElement(const CGainRampElement& other);
    CGainRampElement& operator=(const CGainRampElement& other);
    ~CGainRampElement() override;

    void Reset();

    std::string GetClassName() const override;
    int GetVersion() const override;
    int Serialize(CArchive& ar) override;

    int Key;                          // -1 = none
    CGainRampSettings Settings;
};

class CGainRampElementList : public ISerializable {
public:
    CGainRampElementList();
    ~CGainRampElementList() override;
    CGainRampElementList(const CGainRampElementList&) = delete;
    CGainRampElementList& operator=(const CGainRampElementList&) = delete;

    // Stores a heap copy; answers its index, or -1 when the list cannot take it.
    int Add(const CGainRampElement& element);
    void RemoveAll();
    int GetCount() const;
    CGainRampElement* GetAt(int i) const;

    std::string GetClassName() const override;
    int GetVersion() const override;
    int Serialize(CArchive& ar) override;

private:
    CPointerSet m_elements;
};
