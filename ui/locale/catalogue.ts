// The page reads the very catalogue files the program embeds, so the two can never disagree.
import en from '../../src/locale/en.json';
import ar from '../../src/locale/ar.json';

export type CatalogueTree = { readonly [key: string]: string | CatalogueTree };

export const catalogues: { readonly en: CatalogueTree; readonly ar: CatalogueTree } = { en, ar };

export const defaultProductName = 'Movrel';
